/*
 * Creates the program's long-lived objects in dependency order and joins them with raw pointers,
 * callbacks and signals. Where an object needs one that is built later, it gets a setter call or a
 * lambda that looks the member up when it runs, so moving a construction step can break a callback
 * that looks harmless. Stored keys are read from the keyring without holding up construction;
 * signals carry what arrives to the views. Once built, requests flow from the controllers and
 * window actions to the WindowController, which reports showing and closing back to the
 * controllers.
 */
#include "CompositionRoot.h"

#include "anki/AnkiConnectClient.h"
#include "capture/SelectedTextReader.h"
#include "controllers/AccessibilityStatus.h"
#include "controllers/AnkiController.h"
#include "controllers/Appearance.h"
#include "controllers/ChatServiceSettings.h"
#include "controllers/LibraryController.h"
#include "controllers/LookupController.h"
#include "controllers/ReviewController.h"
#include "controllers/SettingsController.h"
#include "controllers/SpeechSettings.h"
#include "controllers/StatisticsController.h"
#include "desktop/DesktopIntegration.h"
#include "lookup/ChatServiceClient.h"
#include "lookup/LookupCache.h"
#include "program/Application.h"
#include "session/GlobalShortcutsPortal.h"
#include "session/SessionKind.h"
#include "session/WaylandHotKey.h"
#include "settings/AppSettings.h"
#include "speech/ElevenLabsSpeechClient.h"
#include "speech/SpeechAudioNotifications.h"
#include "speech/SpeechPlayer.h"
#include "state/AccessibilityBus.h"
#include "state/CardStore.h"
#include "state/Keychain.h"
#include "state/LibraryLoading.h"
#include "state/ReviewLogStore.h"
#include "sync/SyncDriver.h"
#include "sync/SyncServices.h"
#include "sync/SyncSettings.h"
#include "ui/UiModule.h"
#include "ui/WindowActions.h"
#include "ui/WindowController.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QSystemTrayIcon>

namespace kelvark {

namespace {

// The name of the session kind as the settings controller receives it; the kind itself is worked
// out again in the constructor to choose the hot key's backend.
QString sessionType()
{
    return sessionDisplayName(sessionKind(SessionEnvironment::current()));
}

} // namespace

// The order of the steps matters: a raw pointer taken with get() before its member is assigned
// would be null for good, while a lambda that captures this sees the member as it is at the time
// of the call.
CompositionRoot::CompositionRoot(std::shared_ptr<LibraryLoading> libraryLoading, QObject *parent)
    : QObject(parent)
    , m_engine(std::make_unique<QQmlEngine>())
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_settings(std::make_unique<AppSettings>())
    , m_storedAudio(std::make_unique<SpeechAudioNotifications>())
{
    configureEngine(*m_engine);
    // Service addresses the environment may override. For speech and Anki an empty one means the
    // client's built-in default, chosen below; the DeepSeek one is passed on as it is.
    const AppSettings::ServiceAddresses addresses = AppSettings::serviceAddressesFromEnvironment();
    // One keyring service name for the sync password and for the speech, chat and settings
    // objects. The sync password is told apart by its account name, so reading and saving must use
    // the same pair.
    const QString keychainService = defaultKeychainService;
    // Must be read before libraryLoading is moved into the card store below: the pointer is null
    // after that. The review log, the lookup cache and the Anki export use the same folder.
    const QString dataFolder = libraryLoading->dataFolder();

    m_store = std::make_unique<CardStore>(std::move(libraryLoading));
    m_reviewLog = std::make_unique<ReviewLogStore>(dataFolder);
    m_lookupCache = std::make_unique<LookupCache>(dataFolder);
    // The chosen service; its key comes from the keyring once that answers (readStoredKey
    // below), and a lookup that needs the service waits for it.
    const ChatServiceSettings::Choice chatChoice
        = ChatServiceSettings::storedChoice(*m_settings, addresses.deepSeekBaseUrl);
    m_chatClient
        = std::make_unique<ChatServiceClient>(m_network.get(), chatChoice.service, QString(), chatChoice.model);
    m_reader = std::make_unique<SelectedTextReader>();
    m_speechPlayer = std::make_unique<SpeechPlayer>(m_network.get(), m_settings.get(),
        SpeechPlayer::defaultCacheDirectory(), QString(),
        addresses.elevenLabsBaseUrl.isEmpty() ? ElevenLabsSpeechClient::defaultBaseURL : addresses.elevenLabsBaseUrl,
        m_storedAudio.get());
    m_accessibility = std::make_unique<AccessibilityStatus>(std::make_unique<AccessibilityBus>());

    // The password store is a pair of functions, the first to read and the second to save. Both
    // capture the service name by value, since the constructor's local is gone by the time they
    // run.
    m_syncSettings = std::make_unique<SyncSettings>(m_settings.get(),
        SyncSettings::PasswordStore {[keychainService] {
                                         return readKeychainValueAsync(
                                             keychainService, QString::fromLatin1(SyncSettings::passwordAccount));
                                     },
            [keychainService](QString password) -> QCoro::Task<> {
                // Held in the coroutine's frame, so it stays valid while the save is awaited.
                const QString account = QString::fromLatin1(SyncSettings::passwordAccount);
                co_await saveKeychainValue(password, keychainService, account);
            }});
    // The sync objects need the server's password: each pass that finds them out of date
    // builds them first, awaiting the keyring.
    m_syncDriver = std::make_unique<SyncDriver>(m_store.get(), nullptr, nullptr, nullptr, m_storedAudio.get());
    // The driver starts with null pointers in place of its services and gets them from this
    // callback. The callback goes through m_syncSettings, which therefore has to exist before the
    // first pass.
    m_syncDriver->setServicesSource([this] { return syncServices(); });
    m_syncDriver->setReviewLog(m_reviewLog.get());
    // The store and the driver point to each other: the driver takes the store in its constructor,
    // so the store can learn of the driver only afterwards. The sync settings are tied in the same
    // way on the next lines.
    m_store->setSyncTrigger(m_syncDriver.get());
    m_syncSettings->setDriver(m_syncDriver.get());
    // A new server takes over at once; a pass already running finishes with the old objects.
    connect(m_syncSettings.get(), &SyncSettings::changed, m_syncDriver.get(), &SyncDriver::servicesChanged);

    m_speech = std::make_unique<SpeechSettings>(
        m_speechPlayer.get(), m_settings.get(), m_store.get(), keychainService, QString());
    m_speech->readStoredKey();
    // Each view pronounces through the same player; a failure to sound is shown in the
    // view that asked.
    auto speakFor = [speech = m_speech.get()](auto view) {
        // The view is a function, not a pointer, because a controller's speaker is made before the
        // controller itself: for m_library the member is still null while speakFor runs. It is
        // looked up at the moment of a failure, and a null result drops the message.
        return speech->speakerFor([view](const QString &failure) {
            if (auto *controller = view())
                controller->setSpeechMessage(failure);
        });
    };
    // untilKeyRead uses m_chatService, which is built further down, and does not check it for
    // null. No lookup may ask for the key before this constructor has got that far.
    m_lookup = std::make_unique<LookupController>(LookupController::Services {.store = m_store.get(),
        .cache = m_lookupCache.get(),
        .client = m_chatClient.get(),
        .reader = m_reader.get(),
        .accessibility = m_accessibility.get(),
        .speak = speakFor([this] { return m_lookup.get(); }),
        .untilKeyRead = [this] { return m_chatService->waitForKey(); }});
    m_library = std::make_unique<LibraryController>(m_store.get(), speakFor([this] { return m_library.get(); }));
    m_review = std::make_unique<ReviewController>(m_store.get(), speakFor([this] { return m_review.get(); }));
    m_review->setReviewLog(m_reviewLog.get());
    m_statistics = std::make_unique<StatisticsController>(m_store.get(), m_reviewLog.get());
    const SessionEnvironment session = SessionEnvironment::current();
    // The object is made for each kind of session, but the portal only for Wayland; elsewhere it
    // gets null. Application asks isActive() to decide between it and the X11 grab.
    m_waylandHotKey = std::make_unique<WaylandHotKey>(
        session, sessionKind(session) == SessionKind::Wayland ? std::make_unique<GlobalShortcutsPortal>() : nullptr);
    m_settingsController
        = std::make_unique<SettingsController>(SettingsController::Services {.client = m_chatClient.get(),
            .store = m_store.get(),
            .accessibility = m_accessibility.get(),
            .keychainService = keychainService,
            .sessionType = sessionType(),
            .libraryPath = m_store->libraryFilePath(),
            .waylandHotKey = m_waylandHotKey.get()});
    m_chatService = std::make_unique<ChatServiceSettings>(ChatServiceSettings::Services {.settings = m_settings.get(),
        .client = m_chatClient.get(),
        .keychainService = keychainService,
        .deepSeekBaseUrl = addresses.deepSeekBaseUrl});
    // These connections come before readStoredKey() below, so that a change it reports reaches the
    // views.
    connect(m_chatService.get(), &ChatServiceSettings::serviceChanged, m_settingsController.get(),
        &SettingsController::chatServiceChanged);
    connect(m_chatService.get(), &ChatServiceSettings::serviceChanged, m_lookup.get(),
        &LookupController::chatServiceChanged);
    // The name is read back from the client, not taken from the signal, so the client must already
    // hold the new service when serviceChanged is emitted.
    connect(m_chatService.get(), &ChatServiceSettings::serviceChanged, m_library.get(),
        [this] { m_library->setChatServiceName(m_chatClient->service().name); });
    // Set once by hand, as the signal tells of later changes only.
    m_library->setChatServiceName(m_chatClient->service().name);
    // Not said to be missing before the keyring has answered (its answer says either way).
    m_library->setApiKeyMissing(false);
    connect(m_settingsController.get(), &SettingsController::apiKeyMissingChanged, m_library.get(),
        [this] { m_library->setApiKeyMissing(m_settingsController->apiKeyMissing()); });
    // Every view that shows the key, or that it is missing, follows its arrival.
    m_chatService->readStoredKey();
    m_ankiConnect = std::make_shared<AnkiConnectClient>(m_network.get(),
        addresses.ankiConnectUrl.isEmpty() ? AnkiConnectClient::defaultAddress : addresses.ankiConnectUrl);
    m_anki = std::make_unique<AnkiController>(AnkiController::Services {.store = m_store.get(),
        .client = m_ankiConnect,
        .dataFolder = dataFolder,
        .audio = [player = m_speechPlayer.get()](const VocabularyCard &card) {
            // The configuration is read at each call, so an export asks for the audio that belongs
            // to the speech settings of that moment, not of the program's start.
            return player->audioCache().cachedFileURL(card.headword, player->currentConfiguration());
        }});
    m_appearance = std::make_unique<Appearance>(m_settings.get());
    m_actions = std::make_unique<WindowActions>();
    // Autostart is given both the path of the running file and the match on PATH, which is empty
    // if there is none. The tray is passed as a question, since one may appear later; the
    // desktop's name is read once.
    m_desktop = std::make_unique<DesktopIntegration>(
        AutostartEntry(AutostartEntry::defaultFolder(),
            autostartProgram(QCoreApplication::applicationFilePath(),
                QStandardPaths::findExecutable(QCoreApplication::applicationName()))),
        [] { return QSystemTrayIcon::isSystemTrayAvailable(); }, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    m_windows = std::make_unique<WindowController>(m_engine.get(),
        WindowController::Views {.lookup = m_lookup.get(),
            .library = m_library.get(),
            .review = m_review.get(),
            .settings = m_settingsController.get(),
            .speech = m_speech.get(),
            .sync = m_syncSettings.get(),
            .appearance = m_appearance.get(),
            .actions = m_actions.get(),
            .chatService = m_chatService.get(),
            .desktop = m_desktop.get(),
            .anki = m_anki.get(),
            .statistics = m_statistics.get()});
    m_windows->setControllersOwner(this);
    m_application = std::make_unique<Application>(Application::Parts {.windows = m_windows.get(),
        .lookup = m_lookup.get(),
        .library = m_library.get(),
        .settings = m_settingsController.get(),
        .accessibility = m_accessibility.get(),
        .sync = m_syncDriver.get(),
        .appSettings = m_settings.get(),
        .waylandHotKey = m_waylandHotKey.get()});
    // Comes last because it uses the windows, the controllers and m_application, all of which must
    // exist by now.
    wireWindows();
}

// Defined here, not in the header, because unique_ptr needs the complete types to delete them and
// the header only declares them. Members go in reverse order, so m_application is first and the
// QML engine last.
CompositionRoot::~CompositionRoot() = default;

// Runs for each request of the driver, so the account is the one in force then. Members are used
// before the wait only; after it the coroutine works with its own locals. Without an account the
// empty optional is passed on, and the caller still gets an object.
QCoro::Task<std::shared_ptr<SyncServices>> CompositionRoot::syncServices() const
{
    QNetworkAccessManager *network = m_network.get();
    std::optional<WebDavAccount> account = co_await m_syncSettings->account();
    co_return std::make_shared<SyncServices>(network, CardStore::defaultDataFolder(), std::move(account));
}

void CompositionRoot::wireWindows()
{
    WindowController *windows = m_windows.get();
    connect(m_actions.get(), &WindowActions::openReviewRequested, windows, &WindowController::showReview);
    connect(m_actions.get(), &WindowActions::openSettingsRequested, windows, &WindowController::showSettings);
    connect(m_actions.get(), &WindowActions::closeWindowRequested, windows, &WindowController::closeFrontWindow);
    connect(m_actions.get(), &WindowActions::quitRequested, m_application.get(), &Application::quit);

    connect(m_lookup.get(), &LookupController::showLibraryRequested, windows, &WindowController::showLibrary);
    connect(m_lookup.get(), &LookupController::showSettingsRequested, windows, &WindowController::showSettings);
    // Speak is the one key action the lookup window answers; the others are ignored. The raw
    // pointer holds because m_lookup is declared before m_windows and so outlives it.
    windows->setLookupKeyHandler([lookup = m_lookup.get()](singleKey::Action action) {
        if (action == singleKey::Action::Speak)
            lookup->speakLookupResult();
    });

    connect(m_anki.get(), &AnkiController::exportFileRequested, windows, &WindowController::chooseAnkiExportFile);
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
    // The session follows the window: it starts on reviewWillShow and ends on reviewClosed. The
    // controller's own closeRequested goes to the window and does not call endSession here.
    connect(windows, &WindowController::reviewWillShow, review, &ReviewController::startSession);
    connect(windows, &WindowController::reviewClosed, review, &ReviewController::endSession);
    // There is no default case, so a compiler with switch warnings points out an action added
    // later.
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
        case singleKey::Action::None:
            break;
        }
    });

    // Closes the settings window by name, whichever window is in front; if there is none, nothing
    // happens.
    connect(m_settingsController.get(), &SettingsController::closeRequested, windows, [windows] {
        if (AppWindow *window = windows->settingsWindow())
            window->close();
    });
    connect(
        m_settingsController.get(), &SettingsController::showLibraryRequested, windows, &WindowController::showLibrary);

    // Applied once directly, because themeModeChanged covers later changes only.
    // Application::launch applies the windows' mode again at the start.
    windows->applyTheme(m_appearance->themeMode());
    connect(m_appearance.get(), &Appearance::themeModeChanged, windows,
        [this] { m_windows->applyTheme(m_appearance->themeMode()); });
}

} // namespace kelvark
