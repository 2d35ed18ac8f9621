/*
 * Holds what the windows show and runs the slow work behind it: lookups, key checks, keychain
 * writes and speech caching. Public methods check their input on the spot and start a task; the
 * static bodies take a QPointer and copies of what they need, wait, then publish through setters
 * that signal real changes. A lookup also carries an identifier, and startLookup() replaces it, so
 * an overtaken lookup finds itself stale and leaves the fields alone. The speech player is an
 * optional raw pointer that has to outlive the tasks using it.
 */
#include "AppState.h"

#include "AccessibilityBus.h"
#include "CardStore.h"
#include "DeepSeekClient.h"
#include "support/DiagnosticLog.h"
#include "Keychain.h"
#include "KeychainOperationError.h"
#include "LibraryLoading.h"
#include "SelectionReading.h"
#include "async/Cancellation.h"
#include "library/VocabularySearch.h"
#include "lookup/LookupCache.h"
#include "support/CredentialText.h"
#include "support/Error.h"
#include "support/TextRules.h"

#include <QSettings>
#include <QStringList>
#include <QTimer>

namespace kelvark {

namespace {

// These names are the link to what earlier runs stored: under a changed name the old value is no
// longer found and the default applies.
const QString themeModeKey = QStringLiteral("Kelvark.themeMode");
const QString speechVoiceKey = QStringLiteral("Kelvark.selectedSpeechVoiceIdentifier");
const QString elevenLabsVoiceNameKey = QStringLiteral("Kelvark.elevenLabsVoiceName");
const QString standardVoiceName = QStringLiteral("Bella - Professional, Bright, Warm");

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

// The wall clock can be set back during a lookup. From 10:00:05 to 10:00:00 would be -5000; the
// log gets 0 instead.
QString millisecondsSince(const QDateTime &start)
{
    return QString::number(std::max<qint64>(0, start.msecsTo(now())));
}

// A key must never show up in a status line or a log entry, even when a service or a
// keyring repeats it in its message.
QString withoutKey(QString message, const QString &key)
{
    // Very short keys are left alone, since they could match inside ordinary words and an empty
    // one matches everywhere. With the key "abcd1234", "refused abcd1234" becomes "refused ****".
    if (key.size() >= 4)
        message.replace(key, QStringLiteral("****"));
    return message;
}

// Drops the bool of saveAPIKeyNow(), because the task started by saveAPIKey() has no one to return
// it to. The outcome shows in the settings message.
QCoro::Task<> saveKey(QPointer<AppState> self)
{
    if (self)
        co_await self->saveAPIKeyNow();
}

} // namespace

AppState::AppState(AppStateDependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_keychainService(
          m_dependencies.keychainService.isEmpty() ? defaultKeychainService() : m_dependencies.keychainService)
    , m_accessibility(std::make_unique<AccessibilityBus>())
{
    // A library that is already loading decides the folder, so that the lookup cache below ends up
    // beside the same cards. Next comes an explicit folder, then the default.
    const QString dataFolder = m_dependencies.libraryLoading ? m_dependencies.libraryLoading->dataFolder()
        : m_dependencies.dataFolder.isEmpty()                ? CardStore::defaultDataFolder()
                                                             : m_dependencies.dataFolder;
    const QString storedKey = readKeychainValue(m_keychainService, QLatin1String(deepSeekAccount));
    m_apiKeyDraft = storedKey;
    // The service name is derived from m_keychainService, which the initializer list has already
    // set.
    m_elevenLabsAPIKeyDraft = readKeychainValue(elevenLabsKeychainService(), QLatin1String(elevenLabsAccount));

    QSettings settings;
    const QString storedVoiceName = settings.value(elevenLabsVoiceNameKey).toString();
    m_elevenLabsVoiceName = storedVoiceName.isEmpty() ? standardVoiceName : storedVoiceName;
    m_accessibilityTrusted = m_accessibility->isEnabled();
    m_themeMode = themeModeFromRawValue(settings.value(themeModeKey).toString()).value_or(AppThemeMode::System);

    m_store = std::make_unique<CardStore>(
        m_dependencies.libraryLoading ? m_dependencies.libraryLoading : std::make_shared<LibraryLoading>(dataFolder),
        m_dependencies.syncTrigger);
    // The store now has the loading object, so this state gives up its own share. The folder was
    // read from it above, before this point.
    m_dependencies.libraryLoading.reset();
    connect(m_store.get(), &CardStore::cardsChanged, this, &AppState::libraryMarkdownChanged);
    m_client = std::make_unique<DeepSeekClient>(m_dependencies.network, storedKey);
    m_lookupCache = std::make_unique<LookupCache>(dataFolder);

    // The player does not read the keychain: it learns the stored key here. Its voices are not
    // asked for yet.
    if (SpeechPlayback *player = m_dependencies.speechPlayer)
        player->setElevenLabsAPIKey(text::trim(m_elevenLabsAPIKeyDraft));
}

AppState::~AppState()
{
    // The bodies may still be waiting. Cancelling tells those with a token to stop, and the
    // QPointer check after each wait keeps the others from using this object. saveKey() receives
    // no token, so a keychain write under way is not called off through it.
    m_lookupTask.cancel();
    m_speechPrefetchTask.cancel();
    m_connectionTestTask.cancel();
    m_elevenLabsTask.cancel();
    m_saveKeyTask.cancel();
}

QString AppState::defaultKeychainService()
{
    return QStringLiteral("app.quillmere.english");
}

// Built on the service in use, so a custom service moves both keys together. With the default the
// result is "app.quillmere.english.elevenlabs".
QString AppState::elevenLabsKeychainService() const
{
    return m_keychainService + QStringLiteral(".elevenlabs");
}

QString AppState::librarySectionTitle(LibrarySection section)
{
    return section == LibrarySection::Deleted ? QStringLiteral("已删除") : QStringLiteral("生词本");
}

// ---- published fields

void AppState::setLookupStatus(const LookupStatus &status)
{
    if (status == m_lookupStatus)
        return;
    m_lookupStatus = status;
    Q_EMIT lookupStatusChanged();
}

// Assigning an equal value is silent, so a view that writes back what it has just read sets off no
// further round. The member changes before the signal, so a slot that reads the getter sees the
// new value.
#define KELVARK_SETTER(name, type, member, signal)                                                                     \
    void AppState::name(type value)                                                                                    \
    {                                                                                                                  \
        if (member == value)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        Q_EMIT signal();                                                                                               \
    }

KELVARK_SETTER(setApiKeyDraft, const QString &, m_apiKeyDraft, apiKeyDraftChanged)
KELVARK_SETTER(setSettingsMessage, const QString &, m_settingsMessage, settingsMessageChanged)
KELVARK_SETTER(setIsTestingConnection, bool, m_isTestingConnection, isTestingConnectionChanged)
KELVARK_SETTER(setElevenLabsAPIKeyDraft, const QString &, m_elevenLabsAPIKeyDraft, elevenLabsAPIKeyDraftChanged)
KELVARK_SETTER(setElevenLabsMessage, const QString &, m_elevenLabsMessage, elevenLabsMessageChanged)
KELVARK_SETTER(setIsTestingElevenLabs, bool, m_isTestingElevenLabs, isTestingElevenLabsChanged)
KELVARK_SETTER(setElevenLabsVoiceName, const QString &, m_elevenLabsVoiceName, elevenLabsVoiceNameChanged)
KELVARK_SETTER(setIsPrefetchingSpeech, bool, m_isPrefetchingSpeech, isPrefetchingSpeechChanged)
KELVARK_SETTER(setSpeechPrefetchProgress, double, m_speechPrefetchProgress, speechPrefetchProgressChanged)
KELVARK_SETTER(setSpeechPrefetchMessage, const QString &, m_speechPrefetchMessage, speechPrefetchMessageChanged)
KELVARK_SETTER(setManualLookupText, const QString &, m_manualLookupText, manualLookupTextChanged)
KELVARK_SETTER(setAccessibilityTrusted, bool, m_accessibilityTrusted, accessibilityTrustedChanged)
KELVARK_SETTER(setSaveSucceeded, bool, m_saveSucceeded, saveSucceededChanged)
KELVARK_SETTER(setLibrarySection, LibrarySection, m_librarySection, librarySectionChanged)

#undef KELVARK_SETTER

void AppState::setLoadingReviewCard(const std::optional<VocabularyCard> &card)
{
    if (card == m_loadingReviewCard)
        return;
    m_loadingReviewCard = card;
    Q_EMIT loadingReviewCardChanged();
}

QVariant AppState::loadingReviewCardForView() const
{
    // No card gives an invalid QVariant rather than an empty map, so the view can tell the two
    // apart.
    return m_loadingReviewCard ? QVariant(CardStore::toVariant(*m_loadingReviewCard)) : QVariant();
}

// Asking the speech engine for its voices starts it (speech-dispatcher, or flite's voices):
// that waits until something needs them, the settings or the first speech.
void AppState::readSpeechVoices() const
{
    if (m_speechVoicesRead)
        return;
    // Set before the player is asked, so a call that comes back in while the voices load does not
    // begin a second read. The list is read once; voices installed later do not appear in this
    // state.
    m_speechVoicesRead = true;
    if (SpeechPlayback *player = m_dependencies.speechPlayer) {
        m_speechVoiceIdentifier = player->selectedVoiceIdentifier();
        m_speechVoiceOptions = player->availableVoiceOptions();
    }
}

QString AppState::speechVoiceIdentifier() const
{
    readSpeechVoices();
    return m_speechVoiceIdentifier;
}

QList<SpeechVoiceOption> AppState::speechVoiceOptions() const
{
    readSpeechVoices();
    return m_speechVoiceOptions;
}

QVariantList AppState::speechVoiceOptionsForView() const
{
    readSpeechVoices();
    QVariantList list;
    for (const SpeechVoiceOption &option : m_speechVoiceOptions) {
        // Views get plain maps, for example id "speechd:Ava", name "Ava", language "en-US",
        // quality 1.
        list.append(QVariantMap {{QStringLiteral("id"), option.id}, {QStringLiteral("name"), option.name},
            {QStringLiteral("language"), option.language}, {QStringLiteral("quality"), option.quality}});
    }
    return list;
}

// ---- lookups

bool AppState::isCurrent(const QUuid &id, const std::stop_token &token) const
{
    // Either sign is enough to make a lookup stale: its token was stopped, or startLookup() has
    // given the active place to another identifier. Bodies ask this after a wait, before they
    // publish anything.
    return !token.stop_requested() && m_activeLookupID == id;
}

void AppState::startLookup(LookupBody body)
{
    // The old lookup is cancelled and the new identifier set before the task starts, since the
    // body may run at once and check isCurrent(). The time is taken here too, so that total_ms
    // includes reading the selection.
    m_lookupTask.cancel();
    m_activeLookupID = QUuid::createUuid();
    const QUuid id = m_activeLookupID;
    const QDateTime startedAt = now();
    QPointer<AppState> self(this);
    m_lookupTask = TaskHandle::start([self, id, startedAt, body = std::move(body)](
                                         std::stop_token token) { return body(self, id, startedAt, token); });
}

void AppState::lookupSelection(std::function<void(std::optional<QRectF>)> present)
{
    startLookup([present = std::move(present)](QPointer<AppState> self, QUuid id, QDateTime startedAt,
                    std::stop_token token) { return selectionBody(self, present, id, startedAt, token); });
}

QCoro::Task<> AppState::selectionBody(QPointer<AppState> self, std::function<void(std::optional<QRectF>)> present,
    QUuid id, QDateTime startedAt, std::stop_token token)
{
    if (!self)
        co_return;
    // Asked afresh for each selection lookup: the user may have changed the switch since the last
    // one, and the choice of message below depends on it.
    self->setAccessibilityTrusted(self->m_accessibility->isEnabled());
    std::optional<SelectedTextContext> context;
    if (SelectionReading *reader = self->m_dependencies.reader) {
        try {
            context = co_await reader->readSelection(token);
        } catch (const std::exception &) {
            context.reset(); // a reader that fails read nothing
        }
    }
    // The handler above also swallows a cancellation, so this check is what ends an overtaken
    // lookup before it opens a window.
    if (!self || !self->isCurrent(id, token))
        co_return;
    if (context && !context->text.isEmpty()) {
        const QString text = context->text;
        // Called before the lookup proper, so the window can appear beside the selection while the
        // service is still working.
        if (present)
            present(context->screenRect);
        diagnosticLog(QStringLiteral("lookup selection_ms=") + millisecondsSince(startedAt) + QStringLiteral(" chars=")
            + QString::number(text::graphemeCount(text)));
        co_await performLookup(self, text, id, startedAt, false, token);
        co_return;
    }
    // An empty result has two explanations. With the switch on, nothing readable was selected;
    // with it off, other programs do not give out their selection, so the message leads to the
    // settings.
    const QString message = self->m_accessibilityTrusted
        ? QStringLiteral("没有读到选中文本或鼠标下的英文单词。请先选中英文，或把鼠标停在英文单词上再按快捷键；受保护的"
                         "视频画面可能无法截图识别。")
        : QStringLiteral("当前版本还没有真正拿到辅助功能权限。请在设置里打开桌面的辅助功能支持（AT-"
                         "SPI）；如果已经打开，先关掉再打开一次，然后退出并重新打开 App。");
    self->setLookupStatus(LookupStatus::failed(QString(), message));
    // There is no rectangle to place the window by, but it is still presented; otherwise the
    // shortcut would seem to do nothing.
    if (present)
        present(std::nullopt);
}

void AppState::lookupManualText()
{
    const QString text = text::trim(m_manualLookupText);
    if (text.isEmpty()) {
        setLookupStatus(LookupStatus::failed(QString(), QStringLiteral("请输入要查询的词、短语或句子。")));
        return;
    }
    // The body carries its own copy of the trimmed text, so typing on in the field does not change
    // a lookup under way.
    startLookup([text](QPointer<AppState> self, QUuid id, QDateTime startedAt, std::stop_token token) {
        return performLookup(self, text, id, startedAt, false, token);
    });
}

void AppState::refreshLookup()
{
    // The text comes from the result on display, so a loading or failed lookup cannot be refreshed
    // this way. Passing true skips both the library and the recent cache and asks the service
    // again.
    if (!m_lookupStatus.isReady())
        return;
    const QString text = m_lookupStatus.text;
    startLookup([text](QPointer<AppState> self, QUuid id, QDateTime startedAt, std::stop_token token) {
        return performLookup(self, text, id, startedAt, true, token);
    });
}

// Goes from the cheapest source to the dearest: the library, the recent cache, then the service.
// The first hit publishes a ready status and ends the lookup.
QCoro::Task<> AppState::performLookup(
    QPointer<AppState> self, QString text, QUuid id, QDateTime startedAt, bool forceRefresh, std::stop_token token)
{
    if (!self || !self->isCurrent(id, token))
        co_return;
    // Cleared first because it belongs to the previous result. A library match below turns it on
    // again, as that text is already saved.
    self->setSaveSucceeded(false);
    self->setLoadingReviewCard(self->m_store->randomCard(text));

    if (!forceRefresh) {
        // The library comes before the recent cache, so the user's own card wins over an earlier
        // answer of the service for the same text.
        if (const std::optional<VocabularyCard> card
            = VocabularySearch::exactMatch(self->m_store->cards(), text, false)) {
            self->setLookupStatus(LookupStatus::ready(text, LookupDraft::fromCard(*card), LookupResultSource::Library));
            self->setSaveSucceeded(true);
            diagnosticLog(QStringLiteral("lookup cache=library total_ms=") + millisecondsSince(startedAt));
            co_return;
        }
        if (const std::optional<LookupDraft> cached = self->m_lookupCache->value(text)) {
            self->setLookupStatus(LookupStatus::ready(text, *cached, LookupResultSource::RecentCache));
            diagnosticLog(QStringLiteral("lookup cache=recent total_ms=") + millisecondsSince(startedAt));
            co_return;
        }
    }

    self->setLookupStatus(LookupStatus::loading(text));
    // Timed apart from the lookup as a whole. If the lookup starts at 0 ms, the service is asked
    // at 120 and answers at 900, the log has api_ms=780 and total_ms=900.
    const QDateTime serviceStartedAt = now();
    // Copied before the wait: the settings can give the client another key meanwhile, and an error
    // text may still repeat the one this request was sent with.
    const QString key = self->m_client->apiKey();
    LookupDraft draft;
    std::exception_ptr failure;
    try {
        draft = co_await self->m_client->lookup(text, token);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError &) {
            // The status is left as it is, because after a cancellation it belongs to the lookup
            // that took over.
            diagnosticLog(QStringLiteral("lookup cancelled"));
            co_return;
        } catch (const std::exception &error) {
            // A request that was overtaken can also fail in the ordinary way; its error must not
            // replace the status of the newer lookup.
            if (!self || !self->isCurrent(id, token))
                co_return;
            const QString description = withoutKey(describeError(error), text::trim(key));
            self->setLookupStatus(LookupStatus::failed(text, description));
            diagnosticLog(QStringLiteral("lookup failed api_ms=") + millisecondsSince(serviceStartedAt)
                + QStringLiteral(" error=") + description);
        }
        co_return;
    }

    // An answer that arrives too late is neither cached nor shown.
    if (!self || !self->isCurrent(id, token))
        co_return;
    // The cache only saves a later request, so a failed write is logged and the answer is still
    // shown.
    try {
        self->m_lookupCache->store(draft, text);
    } catch (const std::exception &error) {
        diagnosticLog(QStringLiteral("lookup cache write failed: ") + describeError(error));
    }
    self->setLookupStatus(LookupStatus::ready(text, draft, LookupResultSource::DeepSeek));
    diagnosticLog(QStringLiteral("lookup cache=miss api_ms=") + millisecondsSince(serviceStartedAt)
        + QStringLiteral(" total_ms=") + millisecondsSince(startedAt));
}

QCoro::Task<> AppState::waitForLookup() const
{
    // The copy pins the task that is current at the call. A lookup started during the wait
    // replaces the member, and this call does not wait for that one. The other waitFor methods
    // work the same way.
    const TaskHandle task = m_lookupTask;
    co_await task.waitForFinished();
}

void AppState::speakLookupResult()
{
    // Loading and failed statuses can carry a text too, but only a finished result is spoken.
    if (!m_lookupStatus.isReady())
        return;
    const QString text = text::trim(m_lookupStatus.text);
    if (text.isEmpty())
        return;
    diagnosticLog(QStringLiteral("lookup window space key speak chars=") + QString::number(text::graphemeCount(text)));
    speak(text);
}

void AppState::speak(const QString &text)
{
    // Reading the identifier through its getter makes sure the voices have been read first; the
    // member alone could still be empty before the first speech.
    QSettings().setValue(speechVoiceKey, speechVoiceIdentifier());
    if (SpeechPlayback *player = m_dependencies.speechPlayer)
        player->speak(text);
}

bool AppState::saveLookupResult()
{
    if (!m_lookupStatus.isReady())
        return false;
    // The flag goes on only once the store has accepted the card. A false result means that there
    // was nothing ready or that the store refused it.
    if (!m_store->saveCard(m_lookupStatus.draft.card(m_lookupStatus.text)))
        return false;
    setSaveSucceeded(true);
    return true;
}

QString AppState::markdownText(const VocabularyCard &card)
{
    QStringList examples;
    for (const ExampleSentence &example : card.examples)
        examples.append(example.markdownText());
    // The related words are optional. The headings are written in any case, so each card has the
    // same sections even where one is empty.
    const QString related = card.relatedWords ? card.relatedWords->markdownText() : QString();
    return QStringLiteral("# ") + card.headword + QStringLiteral("\n\nSource: ") + card.sourceText
        + QStringLiteral("\nType: ") + card.itemType + QStringLiteral("\nPronunciation: ") + card.pronunciation
        + QStringLiteral("\nPart of speech: ") + card.partOfSpeech + QStringLiteral("\n\n中文释义：")
        + card.chineseDefinition + QStringLiteral("\n\nEnglish: ") + card.englishExplanation
        + QStringLiteral("\n\nExamples:\n") + examples.join(QLatin1Char('\n')) + QStringLiteral("\n\nRoots / usage:\n")
        + card.roots + QStringLiteral("\n") + card.usageNotes + QStringLiteral("\n\nRelated words:\n") + related
        + QStringLiteral("\n\nTags: ") + card.tags.join(QStringLiteral(", "));
}

QString AppState::libraryMarkdown() const
{
    QStringList parts;
    for (const VocabularyCard &card : m_store->cards()) {
        // The store's list also holds deleted cards, which the exported text leaves out.
        if (!card.isDeleted())
            parts.append(markdownText(card));
    }
    return parts.join(QStringLiteral("\n\n---\n\n"));
}

// ---- settings

void AppState::saveAPIKey()
{
    m_saveKeyTask = TaskHandle::start([self = QPointer<AppState>(this)](std::stop_token) { return saveKey(self); });
}

// Checks the draft, gives the key to the client and then writes it to the keychain. The result
// tells whether the key was stored, not whether the service accepts it.
QCoro::Task<bool> AppState::saveAPIKeyNow()
{
    QPointer<AppState> self(this);
    const QString key = text::trim(m_apiKeyDraft);
    if (key.isEmpty()) {
        setSettingsMessage(QStringLiteral("没有保存：API Key 为空。"));
        co_return false;
    }
    // A pasted key with a line break inside would end up in a request header.
    if (hasControlCharacters(key)) {
        const QString refusal = UnusableCredentialError(UnusableCredentialError::Kind::APIKey).errorDescription();
        setSettingsMessage(QStringLiteral("保存失败：") + refusal);
        diagnosticLog(QStringLiteral("API key Keychain save failed: ") + refusal);
        co_return false;
    }
    // Done before the keychain write, so lookups use the key in this run even when the keyring is
    // locked or refuses it.
    m_client->setApiKey(key);
    // Copied together with the key, so that the call does not depend on members of an object that
    // may go away while the keyring waits for the user.
    const QString service = m_keychainService;
    QString failure;
    try {
        co_await saveKeychainValue(key, service, QLatin1String(deepSeekAccount));
    } catch (const KeychainOperationError &error) {
        failure = withoutKey(error.errorDescription(), key);
    }
    if (!self)
        co_return false;
    if (!failure.isEmpty()) {
        setSettingsMessage(QStringLiteral("保存失败：") + failure);
        diagnosticLog(QStringLiteral("API key Keychain save failed: ") + failure);
        co_return false;
    }
    // The field now shows exactly what was stored, without the spaces around a pasted key.
    setApiKeyDraft(key);
    setSettingsMessage(QStringLiteral("已保存到系统钥匙串（Secret Service）。"));
    diagnosticLog(QStringLiteral("API key saved to Keychain"));
    co_return true;
}

void AppState::testDeepSeekConnection()
{
    // The same checks as in saveAPIKeyNow(), made ahead of it: an unusable key starts no task, and
    // the message speaks of the connection, not of saving.
    const QString key = text::trim(m_apiKeyDraft);
    if (key.isEmpty()) {
        setSettingsMessage(QStringLiteral("连接失败：请先填写 DeepSeek API Key。"));
        return;
    }
    if (hasControlCharacters(key)) {
        setSettingsMessage(QStringLiteral("连接失败：")
            + UnusableCredentialError(UnusableCredentialError::Kind::APIKey).errorDescription());
        return;
    }
    m_client->setApiKey(key);
    // Shown at once: the keychain write that comes first may itself take a moment.
    setIsTestingConnection(true);
    m_connectionTestTask = TaskHandle::start(
        [self = QPointer<AppState>(this), key](std::stop_token token) { return connectionTestBody(self, key, token); });
}

// Saves the key first, then tests it. A failed save does not end the test, because the key may be
// valid all the same; the final message tells the two cases apart.
QCoro::Task<> AppState::connectionTestBody(QPointer<AppState> self, QString key, std::stop_token token)
{
    if (!self)
        co_return;
    bool saved = false;
    saved = co_await self->saveAPIKeyNow();
    if (!self)
        co_return;
    self->setIsTestingConnection(true);
    // After a failed save its message stays visible during the test instead of being covered by
    // the progress text.
    if (saved)
        self->setSettingsMessage(QStringLiteral("正在测试 DeepSeek 连接..."));
    QString failure;
    bool cancelled = false;
    try {
        co_await self->m_client->testConnection(key, token);
    } catch (const CancellationError &) {
        cancelled = true;
    } catch (const std::exception &error) {
        failure = withoutKey(describeError(error), key);
    }
    if (!self)
        co_return;
    // Cancelling leaves the message alone. Otherwise there are three endings: refused, valid and
    // stored, or valid for this run only.
    if (!cancelled) {
        if (!failure.isEmpty())
            self->setSettingsMessage(QStringLiteral("连接失败：") + failure);
        else if (saved)
            self->setSettingsMessage(QStringLiteral("连接成功：DeepSeek Key 有效，已保存到钥匙串。"));
        else
            self->setSettingsMessage(QStringLiteral("连接成功：DeepSeek Key 有效；但钥匙串未解锁，本次没有持久保存。"));
    }
    // Reached after success, failure and cancellation alike, so the busy state cannot stay on
    // while the object lives.
    self->setIsTestingConnection(false);
}

QCoro::Task<> AppState::waitForConnectionTest() const
{
    const TaskHandle task = m_connectionTestTask;
    co_await task.waitForFinished();
}

void AppState::connectElevenLabs()
{
    const QString key = text::trim(m_elevenLabsAPIKeyDraft);
    if (key.isEmpty()) {
        setElevenLabsMessage(QStringLiteral("连接失败：请先填写 ElevenLabs API Key。"));
        return;
    }
    if (hasControlCharacters(key)) {
        setElevenLabsMessage(QStringLiteral("连接失败：")
            + UnusableCredentialError(UnusableCredentialError::Kind::APIKey).errorDescription());
        return;
    }
    // Checked before the busy flag is set; with no player there is no task that would clear it
    // again.
    if (!m_dependencies.speechPlayer)
        return;
    setIsTestingElevenLabs(true);
    setElevenLabsMessage(QStringLiteral("正在连接 ElevenLabs 并查找 Bella..."));
    m_elevenLabsTask = TaskHandle::start(
        [self = QPointer<AppState>(this), key](std::stop_token token) { return elevenLabsBody(self, key, token); });
}

// Unlike the DeepSeek test, this one connects first and writes to the keychain only after the
// service has accepted the key. A failure in either step is reported as a failed connection.
QCoro::Task<> AppState::elevenLabsBody(QPointer<AppState> self, QString key, std::stop_token token)
{
    if (!self)
        co_return;
    SpeechPlayback *player = self->m_dependencies.speechPlayer;
    // Read before the first wait, as the keychain write comes after it.
    const QString service = self->elevenLabsKeychainService();
    ElevenLabsVoice voice;
    QString failure;
    bool cancelled = false;
    try {
        voice = co_await player->connectStandardVoice(key, token);
    } catch (const CancellationError &) {
        cancelled = true;
    } catch (const std::exception &error) {
        failure = withoutKey(describeError(error), key);
    }
    if (!self)
        co_return;
    if (!cancelled && failure.isEmpty()) {
        try {
            co_await saveKeychainValue(key, service, QLatin1String(elevenLabsAccount));
        } catch (const KeychainOperationError &error) {
            failure = withoutKey(error.errorDescription(), key);
        }
        // The keychain write is a second wait, during which the object may have gone, so the
        // earlier check does not cover what follows.
        if (!self)
            co_return;
    }
    if (cancelled) {
        // Nothing to report: the state is going away.
    } else if (!failure.isEmpty()) {
        self->setElevenLabsMessage(QStringLiteral("连接失败：") + failure);
    } else {
        // The fields change only after both steps have succeeded; after a failure the draft stays
        // as typed, ready to be corrected.
        self->setElevenLabsAPIKeyDraft(key);
        self->setElevenLabsVoiceName(voice.name);
        player->setElevenLabs(key, voice);
        self->setElevenLabsMessage(
            QStringLiteral("连接成功：已使用 ") + voice.name + QStringLiteral(" 和 Eleven Flash v2.5。"));
    }
    self->setIsTestingElevenLabs(false);
}

QCoro::Task<> AppState::waitForElevenLabs() const
{
    const TaskHandle task = m_elevenLabsTask;
    co_await task.waitForFinished();
}

void AppState::startSpeechPrefetch()
{
    // One run at a time. A second start would replace the handle that stopSpeechPrefetch()
    // cancels, leaving the first run without a way to stop it.
    if (m_isPrefetchingSpeech)
        return;
    QStringList texts;
    // Deleted cards are skipped, and the text cached is the source text, not the headword. The
    // list is a snapshot: cards added during the run are not part of it.
    for (const VocabularyCard &card : m_store->cards()) {
        if (!card.isDeleted())
            texts.append(card.sourceText);
    }
    if (texts.isEmpty()) {
        setSpeechPrefetchMessage(QStringLiteral("生词本里还没有可缓存的内容。"));
        return;
    }
    if (!m_dependencies.speechPlayer)
        return;
    setIsPrefetchingSpeech(true);
    setSpeechPrefetchProgress(0);
    setSpeechPrefetchMessage(QStringLiteral("正在检查 %1 个词和句子...").arg(texts.size()));
    m_speechPrefetchTask = TaskHandle::start(
        [self = QPointer<AppState>(this), texts](std::stop_token token) { return prefetchBody(self, texts, token); });
}

QCoro::Task<> AppState::prefetchBody(QPointer<AppState> self, QStringList texts, std::stop_token token)
{
    if (!self)
        co_return;
    SpeechPlayback *player = self->m_dependencies.speechPlayer;
    // The player calls this during the run, so it has its own QPointer and does nothing once the
    // state is gone.
    auto progress = [self](const SpeechPrefetchProgress &report) {
        if (!self)
            return;
        // 3 of 12 gives 0.25. A total of 0 counts as finished, which also avoids dividing by zero.
        self->setSpeechPrefetchProgress(report.total == 0 ? 1.0 : double(report.completed) / double(report.total));
        self->setSpeechPrefetchMessage(QStringLiteral("已处理 %1/%2 · 新生成 %3 · 已缓存 %4")
                                           .arg(report.completed)
                                           .arg(report.total)
                                           .arg(report.generated)
                                           .arg(report.cached));
    };
    SpeechPrefetchSummary summary;
    QString message;
    bool succeeded = false;
    try {
        summary = co_await player->prefetchAll(texts, progress, token);
        succeeded = true;
    } catch (const CancellationError &) {
        // A stopped or failed run keeps the progress it had reached; only the message changes.
        message = QStringLiteral("已停止批量缓存。");
    } catch (const std::exception &error) {
        message = QStringLiteral("缓存停止：") + describeError(error);
    }
    if (!self)
        co_return;
    if (succeeded) {
        // Texts that failed are counted in the summary, so a run can complete with failures and
        // still fill the bar.
        self->setSpeechPrefetchProgress(1.0);
        message = QStringLiteral("完成：新生成 %1，已有缓存 %2，失败 %3。")
                      .arg(summary.generated)
                      .arg(summary.cached)
                      .arg(summary.failed);
    }
    self->setSpeechPrefetchMessage(message);
    // Cleared in each of the three outcomes, which lets startSpeechPrefetch() accept a new run.
    // Dropping the handle leaves stopSpeechPrefetch() nothing of this run to cancel.
    self->setIsPrefetchingSpeech(false);
    self->m_speechPrefetchTask = TaskHandle();
}

void AppState::stopSpeechPrefetch()
{
    // This only asks for the stop. The flag and the message change when prefetchBody() has seen
    // the cancellation, so the run still counts as active until then.
    m_speechPrefetchTask.cancel();
}

QCoro::Task<> AppState::waitForSpeechPrefetch() const
{
    const TaskHandle task = m_speechPrefetchTask;
    co_await task.waitForFinished();
}

void AppState::setThemeMode(AppThemeMode mode)
{
    // Written even if the mode is the one in use: that may be the System default standing in for a
    // missing or unreadable setting, and choosing it makes it explicit.
    QSettings().setValue(themeModeKey, rawValue(mode));
    if (mode == m_themeMode)
        return;
    m_themeMode = mode;
    Q_EMIT themeModeChanged();
}

void AppState::setSpeechVoiceIdentifier(const QString &identifier)
{
    // The first read would otherwise come later and overwrite this choice with what the player
    // reports.
    readSpeechVoices();
    QSettings().setValue(speechVoiceKey, identifier);
    if (identifier == m_speechVoiceIdentifier)
        return;
    m_speechVoiceIdentifier = identifier;
    Q_EMIT speechVoiceIdentifierChanged();
}

void AppState::refreshAccessibilityTrust()
{
    setAccessibilityTrusted(m_accessibility->isEnabled());
}

void AppState::recheckAccessibilityLater()
{
    // Bound to this object, so a pending timer is dropped with it. The second look catches a
    // change that the desktop makes only after the first one.
    QTimer::singleShot(accessibilityRecheckDelay, this, &AppState::refreshAccessibilityTrust);
}

void AppState::requestAccessibilityTrust()
{
    refreshAccessibilityTrust();
    if (m_accessibilityTrusted)
        return;
    // The desktop has no prompt for this; the settings window offers the switch instead.
    recheckAccessibilityLater();
}

void AppState::openAccessibilitySettings()
{
    // The answer is not used: what counts is what the bus reports when read back, now and once
    // more after the delay.
    m_accessibility->enable();
    refreshAccessibilityTrust();
    recheckAccessibilityLater();
}

void AppState::openScreenCaptureSettings() { }

} // namespace kelvark
