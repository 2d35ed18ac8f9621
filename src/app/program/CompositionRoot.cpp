/*
 * Builds every object of the program in one constructor, each after the objects it is handed, and
 * then connects them in wireWindows(). Adapters come first, then the sync parts, the controllers,
 * the windows and last the application object. Requests run as signals from the controllers and
 * the window actions to the window controller; key presses and visibility changes run back from it
 * to the controllers. Objects hold each other by plain pointers, so a new member has to fit both
 * the order of construction here and the reverse order of destruction in the class.
 */
#include "CompositionRoot.h"

#include "capture/SelectedTextReader.h"
#include "controllers/AccessibilityStatus.h"
#include "controllers/Appearance.h"
#include "controllers/LibraryController.h"
#include "controllers/LookupController.h"
#include "controllers/ReviewController.h"
#include "controllers/SettingsController.h"
#include "controllers/SpeechSettings.h"
#include "lookup/DeepSeekClient.h"
#include "lookup/LookupCache.h"
#include "program/Application.h"
#include "settings/AppSettings.h"
#include "speech/ElevenLabsSpeechClient.h"
#include "speech/SpeechAudioNotifications.h"
#include "speech/SpeechPlayer.h"
#include "state/AccessibilityBus.h"
#include "state/CardStore.h"
#include "state/Keychain.h"
#include "state/LibraryLoading.h"
#include "sync/SyncDriver.h"
#include "sync/SyncServices.h"
#include "sync/SyncSettings.h"
#include "ui/UiModule.h"
#include "ui/WindowActions.h"
#include "ui/WindowController.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QQmlEngine>

namespace kelvark {

namespace {

// Case does not matter: "wayland" and "Wayland" both match. An unset variable takes the x11
// default, and any other value, such as "tty" or an empty one, also reads as X11.
QString sessionType()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE", QStringLiteral("x11")).toUpper() == "WAYLAND"
        ? QStringLiteral("Wayland")
        : QStringLiteral("X11");
}

} // namespace

CompositionRoot::CompositionRoot(std::shared_ptr<LibraryLoading> libraryLoading, QObject *parent)
    : QObject(parent)
    , m_engine(std::make_unique<QQmlEngine>())
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_settings(std::make_unique<AppSettings>())
    , m_storedAudio(std::make_unique<SpeechAudioNotifications>())
{
    configureEngine(*m_engine);
    const AppSettings::ServiceAddresses addresses = AppSettings::serviceAddressesFromEnvironment();
    const QString keychainService = defaultKeychainService;
    // Taken before libraryLoading is moved into the store below; after that move the pointer can
    // no longer be relied on.
    const QString dataFolder = libraryLoading->dataFolder();

    m_store = std::make_unique<CardStore>(std::move(libraryLoading));
    m_lookupCache = std::make_unique<LookupCache>(dataFolder);
    // The key is read from the keyring once, here. An unset address variable arrives as an empty
    // string and selects the client's default address; a set one is used as it stands.
    m_deepSeek
        = std::make_unique<DeepSeekClient>(m_network.get(), readKeychainValue(keychainService, deepSeekKeychainAccount),
            addresses.deepSeekBaseUrl.isEmpty() ? DeepSeekClient::defaultBaseUrl() : addresses.deepSeekBaseUrl,
            m_settings->deepSeekModel());
    m_reader = std::make_unique<SelectedTextReader>();
    // m_storedAudio is handed to the player here and to the sync driver below, so the two are
    // linked through it without knowing each other.
    m_speechPlayer = std::make_unique<SpeechPlayer>(m_network.get(), m_settings.get(),
        SpeechPlayer::defaultCacheDirectory(), QString(),
        addresses.elevenLabsBaseUrl.isEmpty() ? ElevenLabsSpeechClient::defaultBaseURL : addresses.elevenLabsBaseUrl,
        m_storedAudio.get());
    m_accessibility = std::make_unique<AccessibilityStatus>(std::make_unique<AccessibilityBus>());

    // Both functions capture the service name by value, since they are called after this
    // constructor's locals are gone. Reading answers directly; saving is a coroutine that takes
    // the password by value, so the caller's string need not outlive the call.
    m_syncSettings = std::make_unique<SyncSettings>(m_settings.get(),
        SyncSettings::PasswordStore {[keychainService] {
                                         return readKeychainValue(
                                             keychainService, QString::fromLatin1(SyncSettings::passwordAccount));
                                     },
            [keychainService](QString password) -> QCoro::Task<> {
                const QString account = QString::fromLatin1(SyncSettings::passwordAccount);
                co_await saveKeychainValue(password, keychainService, account);
            }});
    // Needs m_network and m_syncSettings, because the account is read from the latter.
    m_syncServices = syncServices();
    m_syncDriver = std::make_unique<SyncDriver>(m_store.get(), m_syncServices->cards(), m_syncServices->audio(),
        m_syncServices->database(), m_storedAudio.get());
    // The driver needs the store, and the store reports back to the driver. The circle is closed
    // by a setter once both exist; the sync settings get their driver the same way.
    m_store->setSyncTrigger(m_syncDriver.get());
    m_syncSettings->setDriver(m_syncDriver.get());
    // A new server takes over at once; a pass already running finishes with the old objects.
    connect(m_syncSettings.get(), &SyncSettings::changed, this, [this] { m_syncDriver->setServices(syncServices()); });

    // The voice service's key lies under a keyring service name derived from the main one, not
    // under keychainService itself.
    m_speech = std::make_unique<SpeechSettings>(m_speechPlayer.get(), m_settings.get(), m_store.get(), keychainService,
        readKeychainValue(elevenLabsKeychainService(keychainService), elevenLabsKeychainAccount));
    // Each view pronounces through the same player; a failure to sound is shown in the
    // view that asked.
    auto speakFor = [speech = m_speech.get()](auto view) {
        // view is a function, not a pointer: speakFor() runs while the controller it serves is
        // still being made, when m_lookup, for example, is still null. The member is read only
        // when a failure is reported, and the null check covers a report that comes before it is
        // set.
        return speech->speakerFor([view](const QString &failure) {
            if (auto *controller = view())
                controller->setSpeechMessage(failure);
        });
    };
    m_lookup = std::make_unique<LookupController>(LookupController::Services {.store = m_store.get(),
        .cache = m_lookupCache.get(),
        .client = m_deepSeek.get(),
        .reader = m_reader.get(),
        .accessibility = m_accessibility.get(),
        .speak = speakFor([this] { return m_lookup.get(); })});
    m_library = std::make_unique<LibraryController>(m_store.get(), speakFor([this] { return m_library.get(); }));
    m_review = std::make_unique<ReviewController>(m_store.get(), speakFor([this] { return m_review.get(); }));
    m_settingsController
        = std::make_unique<SettingsController>(SettingsController::Services {.client = m_deepSeek.get(),
            .store = m_store.get(),
            .accessibility = m_accessibility.get(),
            .keychainService = keychainService,
            .sessionType = sessionType(),
            .libraryPath = m_store->libraryFilePath()});
    // The signal connected below tells only of later changes, so the present value is passed on by
    // hand first.
    m_library->setApiKeyMissing(m_settingsController->apiKeyMissing());
    connect(m_settingsController.get(), &SettingsController::apiKeyMissingChanged, m_library.get(),
        [this] { m_library->setApiKeyMissing(m_settingsController->apiKeyMissing()); });
    m_appearance = std::make_unique<Appearance>(m_settings.get());
    m_actions = std::make_unique<WindowActions>();
    m_windows = std::make_unique<WindowController>(m_engine.get(),
        WindowController::Views {.lookup = m_lookup.get(),
            .library = m_library.get(),
            .review = m_review.get(),
            .settings = m_settingsController.get(),
            .speech = m_speech.get(),
            .sync = m_syncSettings.get(),
            .appearance = m_appearance.get(),
            .actions = m_actions.get()});
    m_windows->setControllersOwner(this);
    m_application = std::make_unique<Application>(Application::Parts {.windows = m_windows.get(),
        .lookup = m_lookup.get(),
        .library = m_library.get(),
        .settings = m_settingsController.get(),
        .accessibility = m_accessibility.get(),
        .sync = m_syncDriver.get(),
        .appSettings = m_settings.get()});
    // Comes last because it dereferences the windows, the actions, the controllers and the
    // application object.
    wireWindows();
}

// Defined here, where the member types are complete. The header only declares them, and a
// unique_ptr cannot delete an incomplete type.
CompositionRoot::~CompositionRoot() = default;

// Makes a new object at each call, with the account as it stands at that moment. It does not touch
// m_syncServices: the constructor stores the first result there, and later ones go straight to the
// driver.
std::shared_ptr<SyncServices> CompositionRoot::syncServices() const
{
    return std::make_shared<SyncServices>(m_network.get(), CardStore::defaultDataFolder(), m_syncSettings->account());
}

// Expects all members to be built. Each connection names a receiver or context object, so it ends
// when either side is destroyed.
void CompositionRoot::wireWindows()
{
    WindowController *windows = m_windows.get();
    connect(m_actions.get(), &WindowActions::openReviewRequested, windows, &WindowController::showReview);
    connect(m_actions.get(), &WindowActions::openSettingsRequested, windows, &WindowController::showSettings);
    connect(m_actions.get(), &WindowActions::closeWindowRequested, windows, &WindowController::closeFrontWindow);
    // Quitting goes to the application object, unlike the three requests above, which the window
    // controller answers itself.
    connect(m_actions.get(), &WindowActions::quitRequested, m_application.get(), &Application::quit);

    connect(m_lookup.get(), &LookupController::showLibraryRequested, windows, &WindowController::showLibrary);
    connect(m_lookup.get(), &LookupController::showSettingsRequested, windows, &WindowController::showSettings);
    // The lookup window acts on Speak alone; the review actions, such as Reveal or Again, do
    // nothing there.
    windows->setLookupKeyHandler([lookup = m_lookup.get()](singleKey::Action action) {
        if (action == singleKey::Action::Speak)
            lookup->speakLookupResult();
    });

    connect(m_library.get(), &LibraryController::showReviewRequested, windows, &WindowController::showReview);
    connect(windows, &WindowController::libraryVisibilityChanged, m_library.get(),
        [library = m_library.get()](bool visible) {
            if (visible)
                library->viewAppeared();
            else
                library->viewDisappeared();
        });

    ReviewController *review = m_review.get();
    connect(review, &ReviewController::closeRequested, windows, &WindowController::closeFrontWindow);
    // Sender and receiver live in the same thread, so startSession() has returned before the emit
    // of reviewWillShow() does.
    connect(windows, &WindowController::reviewWillShow, review, &ReviewController::startSession);
    windows->setReviewKeyHandler([review](singleKey::Action action) {
        switch (action) {
        case singleKey::Action::Speak:
            review->speakCurrentCard();
            break;
        case singleKey::Action::Reveal:
            review->reveal();
            break;
        case singleKey::Action::Again:
            review->answerAgain();
            break;
        case singleKey::Action::Remembered:
            review->answerRemembered();
            break;
        // Listed instead of a default branch, so a compiler that checks switches over enums can
        // point here when an action is added.
        case singleKey::Action::None:
            break;
        }
    });

    // Closes the settings window by name, not the front window as the review does, so another
    // window in front stays open. There may be no settings window, hence the null check.
    connect(m_settingsController.get(), &SettingsController::closeRequested, windows, [windows] {
        if (AppWindow *window = windows->settingsWindow())
            window->close();
    });
    connect(
        m_settingsController.get(), &SettingsController::showLibraryRequested, windows, &WindowController::showLibrary);

    // Applied once by hand, as themeModeChanged() is emitted only when the mode changes later.
    windows->applyTheme(m_appearance->themeMode());
    connect(m_appearance.get(), &Appearance::themeModeChanged, windows,
        [this] { m_windows->applyTheme(m_appearance->themeMode()); });
}

} // namespace kelvark
