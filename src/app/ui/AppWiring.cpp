/*
 * Builds one object that owns the application state, the selection reader and the speech and sync
 * services, and joins them to the windows and view models that Application already made. The
 * constructor creates the services in dependency order, hands Application its callbacks and then
 * runs the four bind functions. State goes out through the publish functions, which copy it into
 * the view models when a signal reports a change; requests come back as view model signals that
 * call the state or the card store. Two coroutines wait for a save to end before they touch the
 * windows or the sync driver.
 */
#include "AppWiring.h"

#include "AppState.h"
#include "Application.h"
#include "CardStore.h"
#include "DeepSeekClient.h"
#include "support/DiagnosticLog.h"
#include "Keychain.h"
#include "LibraryLoading.h"
#include "LibraryViewModel.h"
#include "LookupViewModel.h"
#include "ReviewViewModel.h"
#include "SettingsViewModel.h"
#include "SpeechPlayer.h"
#include "SyncDriver.h"
#include "SyncServices.h"
#include "SyncSettings.h"
#include "capture/SelectedTextReader.h"
#include "library/ReviewScheduler.h"
#include "support/Error.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace kelvark {

namespace {

// There is no default label, so a compiler can warn when an enumerator is added. DeepSeek, like a
// value outside the enum, reaches the last return.
QString sourceName(LookupStatus::Source source)
{
    switch (source) {
    case LookupStatus::Source::Library:
        return QStringLiteral("library");
    case LookupStatus::Source::RecentCache:
        return QStringLiteral("recentCache");
    case LookupStatus::Source::DeepSeek:
        break;
    }
    return QStringLiteral("deepSeek");
}

// Owns the state and its services for the life of the program and keeps the view models
// in step with it.
class Wiring : public QObject
{
public:
    Wiring(Application &application, std::shared_ptr<LibraryLoading> libraryLoading);

private:
    void bindLookup();
    void bindLibrary();
    void bindReview();
    void bindSettings();
    void publishLookup();
    void publishCards();
    void publishDueCount();
    void publishSettings();
    void publishVoices();
    QCoro::Task<> saveKeyAndClose();
    QCoro::Task<> saveSync(QString url, QString folder, QString user, QString password);

    Application &m_app;
    // Members are destroyed from the bottom up, so the order matters: the state is given raw
    // pointers to the reader and the speech player and has to go before them.
    std::unique_ptr<SelectedTextReader> m_reader;
    std::unique_ptr<SpeechPlayer> m_speech;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<SyncSettings> m_syncSettings;
    // The services built at start. A later save hands the driver a new set as a shared pointer and
    // leaves this one in place.
    std::unique_ptr<SyncServices> m_syncServices;
    std::unique_ptr<SyncDriver> m_syncDriver;
};

Wiring::Wiring(Application &application, std::shared_ptr<LibraryLoading> libraryLoading)
    : m_app(application)
    , m_reader(std::make_unique<SelectedTextReader>())
    , m_speech(std::make_unique<SpeechPlayer>(application.network()))
{
    AppStateDependencies dependencies;
    dependencies.network = application.network();
    dependencies.reader = m_reader.get();
    dependencies.speechPlayer = m_speech.get();
    dependencies.libraryLoading = std::move(libraryLoading);
    m_state = std::make_unique<AppState>(dependencies);

    // The keyring service name comes from the state, so the sync settings can be made only after
    // it. Both lambdas copy the name and need no access to this object.
    const QString service = m_state->deepSeekKeychainService();
    m_syncSettings = std::make_unique<SyncSettings>(SyncSettings::PasswordStore {
        [service] { return readKeychainValue(service, QString::fromLatin1(SyncSettings::passwordAccount)); },
        [service](QString password) -> QCoro::Task<> {
            co_await saveKeychainValue(password, service, QString::fromLatin1(SyncSettings::passwordAccount));
        }});
    // The account is read once, here, which includes a keyring read; with no server set it is
    // empty. A later change of the settings reaches the driver through saveSync.
    m_syncServices = std::make_unique<SyncServices>(
        application.network(), CardStore::defaultDataFolder(), m_syncSettings->account());
    m_syncDriver = std::make_unique<SyncDriver>(
        m_state->store(), m_syncServices->cards(), m_syncServices->audio(), m_syncServices->database());
    m_state->store()->setSyncTrigger(m_syncDriver.get());

    application.setAppState(m_state.get());
    // Application keeps the callbacks below, and in Application::run it is destroyed after this
    // object. The guarded pointer turns a late call into a no-op.
    QPointer<AppState> state(m_state.get());
    application.setSelectionLookup([state](Application::Present present) {
        if (state)
            state->lookupSelection([present](std::optional<QRectF> rect) { present(rect); });
    });
    // The hooks are given by position. The first two have the same signature, so swapping them
    // would still compile and would ask for accessibility trust whenever a sync was meant.
    application.setHooks({
        [state] {
            if (state)
                state->requestAccessibilityTrust();
        },
        [state] {
            if (state)
                state->store()->syncNow();
        },
        [state](const QString &message) {
            if (state)
                state->setLookupStatus(LookupStatus::failed(QString(), message));
        },
    });
    // Speak is the one action handled here. The window swallows other keys the rules take as well,
    // even though nothing happens for them.
    application.windows()->setLookupKeyHandler([state](singleKey::Action action) {
        if (state && action == singleKey::Action::Speak)
            state->speakLookupResult();
    });
    // The two theme enums are converted through int, so their enumerators must keep the same
    // numbers. The signal reports later changes only, hence the direct call first.
    application.windows()->applyTheme(ThemeMode(int(m_state->themeMode())));
    connect(m_state.get(), &AppState::themeModeChanged, this,
        [this] { m_app.windows()->applyTheme(ThemeMode(int(m_state->themeMode()))); });

    // The bind functions come last because they read what was made above: bindSettings, for one,
    // uses both the sync settings and the driver.
    bindLookup();
    bindLibrary();
    bindReview();
    bindSettings();
}

// Copies the present status into the model, chosen by its kind. It takes no arguments, so it
// serves both as the slot for lookupStatusChanged and as the first fill in bindLookup.
void Wiring::publishLookup()
{
    LookupViewModel *model = m_app.lookupViewModel();
    const LookupStatus &status = m_state->lookupStatus();
    switch (status.kind) {
    case LookupStatus::Kind::Idle:
        model->setIdle();
        break;
    case LookupStatus::Kind::Loading:
        model->setLoading(status.text);
        break;
    case LookupStatus::Kind::Ready:
        model->setReady(status.text, status.draftForView(), sourceName(status.source));
        break;
    case LookupStatus::Kind::Failed:
        model->setFailed(status.text, status.message);
        break;
    }
}

void Wiring::bindLookup()
{
    LookupViewModel *model = m_app.lookupViewModel();
    AppState *state = m_state.get();
    connect(state, &AppState::lookupStatusChanged, this, &Wiring::publishLookup);
    // In this function each lambda captures no more than the sender and the context object. Qt
    // drops a connection when either is destroyed, so the raw pointers are not used after that.
    connect(state, &AppState::saveSucceededChanged, model,
        [model, state] { model->setSaveSucceeded(state->saveSucceeded()); });
    connect(state, &AppState::loadingReviewCardChanged, model, [model, state] {
        const std::optional<VocabularyCard> card = state->loadingReviewCard();
        // No card is sent as an empty map, which is how the model learns that the loading card has
        // gone.
        model->setLoadingReviewCard(card ? card->toJson().toVariantMap() : QVariantMap {});
    });
    // This connection and the next form a loop between model and state. It ends only if one of the
    // setters emits nothing for an unchanged text, a rule to keep when changing either.
    connect(state, &AppState::manualLookupTextChanged, model,
        [model, state] { model->setManualLookupText(state->manualLookupText()); });
    connect(model, &LookupViewModel::manualLookupTextChanged, state,
        [model, state] { state->setManualLookupText(model->manualLookupText()); });
    connect(model, &LookupViewModel::manualLookupRequested, state, [state] { state->lookupManualText(); });
    connect(model, &LookupViewModel::saveRequested, state, [state] { state->saveLookupResult(); });
    connect(model, &LookupViewModel::refreshRequested, state, [state] { state->refreshLookup(); });
    connect(model, &LookupViewModel::speakRequested, state, [state](const QString &text) { state->speak(text); });
    // The callback is empty, so this path gives no window a place to open, unlike the hot key's
    // path, where the callback calls showLookup.
    connect(model, &LookupViewModel::retrySelectionRequested, state,
        [state] { state->lookupSelection(std::function<void(std::optional<QRectF>)>()); });
    connect(model, &LookupViewModel::screenCaptureSettingsRequested, state,
        [state] { state->openScreenCaptureSettings(); });
    // The signals tell of later changes only, so the present values are pushed once by hand.
    publishLookup();
    model->setSaveSucceeded(state->saveSucceeded());
}

void Wiring::publishCards()
{
    LibraryViewModel *library = m_app.libraryViewModel();
    CardStore *store = m_state->store();
    // One list serves both the view and the due count, so the two describe the same moment of the
    // store.
    const QList<VocabularyCard> active = store->activeCards();
    library->setActiveCards(active);
    library->setDeletedCards(store->deletedCards());
    library->setDueCount(int(ReviewScheduler::eligibleCount(active, QDateTime::currentDateTimeUtc())));
}

// Passing time makes cards due without any cardsChanged signal, so this recounts against the
// current time and leaves the card lists alone.
void Wiring::publishDueCount()
{
    m_app.libraryViewModel()->setDueCount(
        int(ReviewScheduler::eligibleCount(m_state->store()->cards(), QDateTime::currentDateTimeUtc())));
}

void Wiring::bindLibrary()
{
    LibraryViewModel *library = m_app.libraryViewModel();
    AppState *state = m_state.get();
    CardStore *store = state->store();
    connect(store, &CardStore::cardsChanged, this, &Wiring::publishCards);
    // Cards fall due while the program runs: count again whenever the library is shown.
    connect(m_app.windows(), &WindowController::libraryVisibilityChanged, this, [this](bool visible) {
        if (visible)
            publishDueCount();
    });
    // The model knows the section as a number: 1 is Deleted and 0 is Active. On the way back, a
    // number other than 1 counts as Active.
    library->setLibrarySection(state->librarySection() == AppState::LibrarySection::Deleted ? 1 : 0);
    connect(state, &AppState::librarySectionChanged, library, [library, state] {
        library->setLibrarySection(state->librarySection() == AppState::LibrarySection::Deleted ? 1 : 0);
    });
    connect(library, &LibraryViewModel::librarySectionChanged, state, [library, state] {
        state->setLibrarySection(
            library->librarySection() == 1 ? AppState::LibrarySection::Deleted : AppState::LibrarySection::Active);
    });
    connect(library, &LibraryViewModel::speakRequested, state, [state](const QString &text) { state->speak(text); });
    connect(library, &LibraryViewModel::deleteRequested, store, [store](const QString &id) { store->deleteCard(id); });
    connect(
        library, &LibraryViewModel::restoreRequested, store, [store](const QString &id) { store->restoreCard(id); });
    // Until the library file has been read, its arrival (cardsChanged) publishes the cards.
    if (store->isLoaded())
        publishCards();
}

// The review asks for cards through the first hook and so gets the store's list as it is at that
// moment, or an empty one once the state is gone. Answered cards return through the second hook.
void Wiring::bindReview()
{
    QPointer<AppState> state(m_state.get());
    m_app.reviewViewModel()->setHooks({
        [state] { return state ? state->store()->activeCards() : QList<VocabularyCard> {}; },
        [state](const VocabularyCard &card) {
            if (state)
                state->store()->updateCard(card);
        },
        [state](const QString &text) {
            if (state)
                state->speak(text);
        },
    });
}

// Sends the full set whichever signal fired, so a new setting needs a line here and its signal in
// bindSettings. The two key drafts also flow back from the model to the state, so an unchanged
// value must not be signalled again without end.
void Wiring::publishSettings()
{
    SettingsViewModel *settings = m_app.settingsViewModel();
    AppState *state = m_state.get();
    settings->set("themeMode", int(state->themeMode()));
    settings->set("apiKeyDraft", state->apiKeyDraft());
    settings->set("settingsMessage", state->settingsMessage());
    settings->set("isTestingConnection", state->isTestingConnection());
    settings->set("elevenLabsAPIKeyDraft", state->elevenLabsAPIKeyDraft());
    settings->set("elevenLabsMessage", state->elevenLabsMessage());
    settings->set("isTestingElevenLabs", state->isTestingElevenLabs());
    settings->set("isPrefetchingSpeech", state->isPrefetchingSpeech());
    settings->set("speechPrefetchProgress", state->speechPrefetchProgress());
    settings->set("speechPrefetchMessage", state->speechPrefetchMessage());
    // Not before the voices have been read (that starts the speech engine).
    if (state->hasReadSpeechVoices())
        settings->set("speechVoiceIdentifier", state->speechVoiceIdentifier());
    settings->set("accessibilityTrusted", state->accessibilityTrusted());
    // An unread library has no status yet; storageStatusChanged follows once it is read.
    settings->set("storageStatus", state->store()->isLoaded() ? state->store()->storageStatus() : QString());
    settings->set("syncStatus", m_syncDriver->syncStatus());
}

// Asking for the options starts the speech engine, so callers wait until the settings are about to
// show or the voices have been read already. The id in an entry is what setSpeechVoiceIdentifier
// takes; the label is for display.
void Wiring::publishVoices()
{
    QVariantList voices;
    for (const SpeechVoiceOption &option : m_state->speechVoiceOptions())
        voices.append(QVariantMap {{QStringLiteral("id"), option.id},
            {QStringLiteral("label"), SettingsViewModel::voiceOptionLabel(option.name, option.quality)}});
    m_app.settingsViewModel()->set("speechVoiceOptions", voices);
}

void Wiring::bindSettings()
{
    SettingsViewModel *settings = m_app.settingsViewModel();
    AppState *state = m_state.get();
    // The braced list compiles only while these signals share one type, a member function of
    // AppState with the same parameters. A signal with other parameters needs a connect of its
    // own.
    for (const auto signal : {&AppState::themeModeChanged, &AppState::apiKeyDraftChanged,
             &AppState::settingsMessageChanged, &AppState::isTestingConnectionChanged,
             &AppState::elevenLabsAPIKeyDraftChanged, &AppState::elevenLabsMessageChanged,
             &AppState::isTestingElevenLabsChanged, &AppState::isPrefetchingSpeechChanged,
             &AppState::speechPrefetchProgressChanged, &AppState::speechPrefetchMessageChanged,
             &AppState::speechVoiceIdentifierChanged, &AppState::accessibilityTrustedChanged})
        connect(state, signal, this, &Wiring::publishSettings);
    connect(state->store(), &CardStore::storageStatusChanged, this, &Wiring::publishSettings);
    connect(m_syncDriver.get(), &SyncDriver::syncStatusChanged, this, &Wiring::publishSettings);

    // The voices are asked for when the settings first need them: that starts the engine.
    connect(m_app.windows(), &WindowController::settingsWillShow, this, [this] {
        // The options go first: publishSettings sends the chosen voice only once
        // hasReadSpeechVoices() holds, and the view needs the list to find that voice in.
        publishVoices();
        publishSettings();
    });
    if (state->hasReadSpeechVoices())
        publishVoices();
    settings->set("libraryPath", state->store()->libraryFilePath());
    // These three are set once and left out of publishSettings. Otherwise a sync status change
    // would overwrite an address the user is still typing, since saveSync is given these same
    // properties.
    settings->set("syncServerURL", m_syncSettings->serverURL());
    settings->set("syncFolder", m_syncSettings->folder());
    settings->set("syncUserName", m_syncSettings->userName());

    // The lambda takes no value from the signal and reads the property back by name; a misspelt
    // name would yield an empty string, not a compile error.
    connect(settings, &SettingsViewModel::apiKeyDraftChanged, state,
        [settings, state] { state->setApiKeyDraft(settings->property("apiKeyDraft").toString()); });
    connect(settings, &SettingsViewModel::elevenLabsAPIKeyDraftChanged, state,
        [settings, state] { state->setElevenLabsAPIKeyDraft(settings->property("elevenLabsAPIKeyDraft").toString()); });
    connect(settings, &SettingsViewModel::themeModeRequested, state,
        [state](int mode) { state->setThemeMode(AppThemeMode(mode)); });
    connect(settings, &SettingsViewModel::accessibilitySettingsRequested, state,
        [state] { state->openAccessibilitySettings(); });
    connect(settings, &SettingsViewModel::accessibilityConfirmed, this, [this] {
        m_state->requestAccessibilityTrust();
        m_app.windows()->showLibrary();
    });
    connect(settings, &SettingsViewModel::screenCaptureSettingsRequested, state,
        [state] { state->openScreenCaptureSettings(); });
    connect(settings, &SettingsViewModel::connectElevenLabsRequested, state, [state] { state->connectElevenLabs(); });
    connect(settings, &SettingsViewModel::speakRequested, state, [state](const QString &text) { state->speak(text); });
    connect(
        settings, &SettingsViewModel::startSpeechPrefetchRequested, state, [state] { state->startSpeechPrefetch(); });
    connect(settings, &SettingsViewModel::stopSpeechPrefetchRequested, state, [state] { state->stopSpeechPrefetch(); });
    connect(settings, &SettingsViewModel::speechVoiceRequested, state,
        [state](const QString &id) { state->setSpeechVoiceIdentifier(id); });
    connect(settings, &SettingsViewModel::copyMarkdownRequested, state, [state] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(state->libraryMarkdown());
    });
    connect(settings, &SettingsViewModel::testConnectionRequested, state, [state] { state->testDeepSeekConnection(); });
    // The returned task is dropped. A QCoro task starts at once and runs on without its handle, so
    // the coroutine itself has to check whether this object still exists.
    connect(settings, &SettingsViewModel::saveAPIKeyRequested, this, [this] { saveKeyAndClose(); });
    connect(settings, &SettingsViewModel::saveSyncSettingsRequested, this, [this, settings] {
        saveSync(settings->property("syncServerURL").toString(), settings->property("syncFolder").toString(),
            settings->property("syncUserName").toString(), settings->property("syncPasswordDraft").toString());
    });
    connect(settings, &SettingsViewModel::syncNowRequested, state, [state] { state->store()->syncNow(); });
    publishSettings();
}

// The window closes only after the key was stored; otherwise it stays open with the draft in it.
// The guarded pointer lives in the coroutine frame and tells, after the wait, whether this object
// was destroyed meanwhile.
QCoro::Task<> Wiring::saveKeyAndClose()
{
    QPointer<Wiring> self(this);
    const bool stored = co_await m_state->saveAPIKeyNow();
    if (self && stored) {
        if (AppWindow *window = self->m_app.windows()->settingsWindow())
            window->close();
    }
}

// The strings are taken by value because the coroutine outlives the call: references to the
// caller's temporaries would dangle after the first suspension.
QCoro::Task<> Wiring::saveSync(QString url, QString folder, QString user, QString password)
{
    QPointer<Wiring> self(this);
    SettingsViewModel *settings = m_app.settingsViewModel();
    try {
        // A refused address or a keyring error throws here and skips the steps below, so the typed
        // password stays in the field and the driver keeps its present services.
        co_await m_syncSettings->save(url, folder, user, password);
        if (!self)
            co_return;
        // An empty draft is also what makes the next save keep the stored password, so changing
        // just the folder later needs no retyping.
        settings->set("syncPasswordDraft", QString());
        // The new server takes over at once; a pass already running finishes with the old
        // objects, which stay alive here.
        m_syncDriver->setServices(
            std::make_shared<SyncServices>(m_app.network(), CardStore::defaultDataFolder(), m_syncSettings->account()));
        settings->set("syncMessage", QStringLiteral("同步设置已保存。"));
    } catch (const Error &error) {
        // The save can also fail after this object has gone, and then there is no one to tell.
        // Exceptions not derived from Error are not caught here.
        if (self)
            settings->set("syncMessage", QString(QStringLiteral("保存失败：") + error.errorDescription()));
    }
}

} // namespace

// The caller owns the whole state through this pointer and must destroy it before the application,
// to which the object holds a plain reference.
std::unique_ptr<QObject> wireApplicationState(Application &application, std::shared_ptr<LibraryLoading> libraryLoading)
{
    return std::make_unique<Wiring>(application, std::move(libraryLoading));
}

} // namespace kelvark
