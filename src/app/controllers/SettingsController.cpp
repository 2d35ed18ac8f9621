/*
 * Drives the settings window: it takes the chat service's key from a draft field to the client and
 * the system keyring, tests it against the service, and copies the card library to the clipboard
 * as Markdown. The slow operations run as coroutines, each kept in its own task handle; they hold
 * the controller through a QPointer and check it after a wait, since the controller may be gone by
 * then. A connection test runs the save first, so both work on the same draft and share one
 * message line, where a later text replaces the earlier one.
 */
#include "SettingsController.h"
#include "controllers/StartHints.h"

#include "async/TaskOutcome.h"
#include "controllers/AccessibilityStatus.h"
#include "lookup/ChatServiceClient.h"
#include "state/CardStore.h"
#include "state/Keychain.h"
#include "support/CredentialText.h"
#include "support/DiagnosticLog.h"
#include "support/TextRules.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorofuture.h>

namespace kelvark {

// The draft reads the client from m_services, not from the moved-from parameter, so m_services
// must stay declared before m_apiKeyDraft: members are initialized in declaration order.
SettingsController::SettingsController(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_apiKeyDraft(m_services.client->apiKey())
{
    connect(m_services.store, &CardStore::storageStatusChanged, this, &SettingsController::storageStatusChanged);
    // An unread library has no status yet; its arrival may bring one.
    connect(m_services.store, &CardStore::cardsChanged, this, &SettingsController::storageStatusChanged);
    // The accessibility service may be null, and is checked wherever it is used; the store
    // connected above is not.
    if (m_services.accessibility)
        connect(m_services.accessibility, &AccessibilityStatus::trustedChanged, this,
            &SettingsController::accessibilityTrustedChanged);
}

SettingsController::~SettingsController()
{
    // A task that resumes after the controller is destroyed finds its QPointer null and returns
    // without touching a member.
    m_saveTask.cancel();
    m_connectionTestTask.cancel();
    m_markdownTask.cancel();
}

bool SettingsController::isSettingsFailure(const QString &message)
{
    // The wording alone decides, so rewording a message can change its colour. "没有保存：API Key 为空。"
    // counts as a failure, while the test's "本次没有持久保存" contains neither phrase and does not.
    return message.contains(QStringLiteral("失败")) || message.contains(QStringLiteral("没有保存"));
}

void SettingsController::setApiKeyDraft(const QString &draft)
{
    if (draft == m_apiKeyDraft)
        return;
    m_apiKeyDraft = draft;
    Q_EMIT apiKeyDraftChanged();
}

void SettingsController::setSettingsMessage(const QString &message)
{
    if (message == m_settingsMessage)
        return;
    m_settingsMessage = message;
    Q_EMIT settingsMessageChanged();
}

void SettingsController::setIsTestingConnection(bool testing)
{
    if (testing == m_isTestingConnection)
        return;
    m_isTestingConnection = testing;
    Q_EMIT isTestingConnectionChanged();
}

QString SettingsController::storageStatus() const
{
    return m_services.store->isLoaded() ? m_services.store->storageStatus() : QString();
}

QString SettingsController::libraryPath() const
{
    return m_services.libraryPath;
}

bool SettingsController::accessibilityTrusted() const
{
    return m_services.accessibility && m_services.accessibility->isTrusted();
}

void SettingsController::setHotKeyText(const QString &text)
{
    if (text == m_hotKeyText)
        return;
    m_hotKeyText = text;
    Q_EMIT hotKeyTextChanged();
}

QCoro::Task<bool> SettingsController::saveAPIKeyNow()
{
    QPointer<SettingsController> self(this);
    const QString key = text::trim(m_apiKeyDraft);
    // Counts as stored though nothing is written, so saveAPIKey() closes the window here too.
    if (key.isEmpty() && !m_services.client->needsKey()) {
        setSettingsMessage(QStringLiteral("%1 在本机运行，不需要 API Key。").arg(serviceName()));
        co_return true;
    }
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
    // The client gets the key before the keyring write and is not reset when the write fails, so a
    // keyring that refuses the key does not take it away for this run.
    giveKeyToClient(key);
    // Both names are read before the wait, so the entry written belongs to the service in use when
    // the save began.
    const QString service = m_services.keychainService;
    const QString account = m_services.client->service().keychainAccount;
    const TaskOutcome<Done> saved = co_await outcomeOf(saveKeychainValue(key, service, account));
    if (!self)
        co_return false;
    if (!saved.succeeded()) {
        // The raw error goes to neither the window nor the log: both get the text that
        // withoutKey() returns.
        const QString failure = withoutKey(saved.error, key);
        setSettingsMessage(QStringLiteral("保存失败：") + failure);
        diagnosticLog(QStringLiteral("API key Keychain save failed: ") + failure);
        co_return false;
    }
    // The field now shows what was stored: a draft of " abc " becomes "abc".
    setApiKeyDraft(key);
    setSettingsMessage(QStringLiteral("已保存到系统钥匙串（Secret Service）。"));
    diagnosticLog(QStringLiteral("API key saved to Keychain"));
    co_return true;
}

void SettingsController::saveAPIKey()
{
    m_saveTask = TaskHandle::start([self = QPointer<SettingsController>(this)](std::stop_token) -> QCoro::Task<> {
        if (!self)
            co_return;
        const bool stored = co_await self->saveAPIKeyNow();
        // A refused or failed save leaves the window open with its reason in view.
        if (self && stored)
            Q_EMIT self->closeRequested();
    });
}

QCoro::Task<> SettingsController::waitForSave() const
{
    // The local copy keeps the wait on this task: m_saveTask may be replaced by a newer save, or
    // go with the controller, while the caller is suspended.
    const TaskHandle task = m_saveTask;
    co_await task.waitForFinished();
}

void SettingsController::testDeepSeekConnection()
{
    const QString key = text::trim(m_apiKeyDraft);
    // These checks come before the task starts, so the message speaks of the connection and not of
    // the save, and the testing flag is not raised for a refused key.
    if (key.isEmpty() && m_services.client->needsKey()) {
        setSettingsMessage(QStringLiteral("连接失败：请先填写 %1 API Key。").arg(serviceName()));
        return;
    }
    if (hasControlCharacters(key)) {
        setSettingsMessage(QStringLiteral("连接失败：")
            + UnusableCredentialError(UnusableCredentialError::Kind::APIKey).errorDescription());
        return;
    }
    if (!key.isEmpty())
        giveKeyToClient(key);
    // Shown at once: the keychain write that comes first may itself take a moment.
    setIsTestingConnection(true);
    m_connectionTestTask = TaskHandle::start([self = QPointer<SettingsController>(this), key](std::stop_token token) {
        return connectionTestBody(self, key, token);
    });
}

// Static, with its arguments taken by value: they live in the coroutine's own frame, so the body
// can resume after the lambda that called it, and even the controller, has gone.
QCoro::Task<> SettingsController::connectionTestBody(
    QPointer<SettingsController> self, QString key, std::stop_token token)
{
    if (!self)
        co_return;
    // Read before the first wait, so the texts name the service the test began with.
    const QString name = self->serviceName();
    // A local service may run without a key: there is nothing to save then.
    const bool keyless = key.isEmpty();
    const bool saved = keyless || co_await self->saveAPIKeyNow();
    if (!self)
        co_return;
    // Changes something only if the flag was cleared during the save, for instance by an earlier
    // test that ended meanwhile.
    self->setIsTestingConnection(true);
    // A failed save does not stop the test; its message stays in view until the result replaces
    // it.
    if (saved)
        self->setSettingsMessage(QStringLiteral("正在测试 %1 连接...").arg(name));
    // This optional holds a value in both cases: without a key it is an empty string, not nullopt.
    const std::optional<QString> testedKey = key;
    const TaskOutcome<Done> tested = co_await outcomeOf(self->m_services.client->testConnection(testedKey, token));
    if (!self)
        co_return;
    // The keyless case must come before the saved one, because keyless also sets saved and would
    // then claim a key in the keyring. An outcome that neither failed nor succeeded writes no
    // text, but the flag below is cleared all the same.
    if (tested.failed())
        self->setSettingsMessage(
            QStringLiteral("连接失败：") + (keyless ? tested.error : withoutKey(tested.error, key)));
    else if (tested.succeeded() && keyless)
        self->setSettingsMessage(QStringLiteral("连接成功：%1 可以使用（本机服务，不需要 Key）。").arg(name));
    else if (tested.succeeded() && saved)
        self->setSettingsMessage(QStringLiteral("连接成功：%1 Key 有效，已保存到钥匙串。").arg(name));
    else if (tested.succeeded())
        self->setSettingsMessage(QStringLiteral("连接成功：%1 Key 有效；但钥匙串未解锁，本次没有持久保存。").arg(name));
    self->setIsTestingConnection(false);
}

QCoro::Task<> SettingsController::waitForConnectionTest() const
{
    const TaskHandle task = m_connectionTestTask;
    co_await task.waitForFinished();
}

void SettingsController::openAccessibilitySettings()
{
    if (m_services.accessibility)
        m_services.accessibility->openSettings();
}

void SettingsController::confirmAccessibility()
{
    if (m_services.accessibility)
        m_services.accessibility->request();
    // Sent whatever the request brings, and also without an accessibility service.
    Q_EMIT showLibraryRequested();
}

void SettingsController::copyLibraryMarkdown()
{
    if (m_copyingMarkdown)
        return;
    if (m_services.store->isLoaded()) {
        copyMarkdownNow();
        return;
    }
    // Set before the signal below, because isCopyingMarkdown is announced by
    // markdownMessageChanged too.
    m_copyingMarkdown = true;
    m_markdownMessage = startHints::libraryLoadingText();
    Q_EMIT markdownMessageChanged();
    m_markdownTask
        = TaskHandle::start([self = QPointer<SettingsController>(this), loaded = m_services.store->loadedFuture()](
                                std::stop_token) { return copyWhenLoaded(self, loaded); });
}

QCoro::Task<> SettingsController::copyWhenLoaded(QPointer<SettingsController> self, QFuture<void> loaded)
{
    co_await loaded;
    if (!self)
        co_return;
    // Cleared before either way out, since both end in the markdownMessageChanged that makes the
    // view read the flag again.
    self->m_copyingMarkdown = false;
    // A cancelled wait means the store went away before its library arrived.
    if (loaded.isCanceled()) {
        self->m_markdownMessage.clear();
        Q_EMIT self->markdownMessageChanged();
        co_return;
    }
    self->copyMarkdownNow();
}

QCoro::Task<> SettingsController::waitForMarkdownCopy() const
{
    const TaskHandle task = m_markdownTask;
    co_await task.waitForFinished();
}

void SettingsController::copyMarkdownNow()
{
    // Counted on the resting cards, so an empty library is known before any card is made whole.
    // With five cards, two of them deleted, the count is 3.
    int count = 0;
    for (const RestingCard &card : m_services.store->restingCards())
        count += card.isDeleted() ? 0 : 1;
    // An empty library leaves whatever the clipboard holds.
    if (count > 0) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(libraryMarkdown());
    }
    m_markdownMessage = startHints::copiedMarkdownText(count);
    Q_EMIT markdownMessageChanged();
}

bool SettingsController::apiKeyMissing() const
{
    // A service that needs no key is not missing one, even while the client holds an empty key.
    return !m_services.client || (m_services.client->needsKey() && m_services.client->apiKey().isEmpty());
}

QString SettingsController::serviceName() const
{
    return m_services.client ? m_services.client->service().name : ChatServiceError::standardServiceName;
}

void SettingsController::chatServiceChanged()
{
    // A key typed for the previous service is not carried over to this one.
    setApiKeyDraft(m_services.client->apiKey());
    // The last message may name the previous service.
    setSettingsMessage({});
    // Both are sent without a comparison: the client has already changed by now, so the former
    // values can no longer be read from it.
    Q_EMIT serviceNameChanged();
    Q_EMIT apiKeyMissingChanged();
}

void SettingsController::giveKeyToClient(const QString &key)
{
    // Read before setApiKey(), because the answer is worked out from the client's key. Going from
    // no key to "abc" is announced; going from "abc" to "abd" is not.
    const bool wasMissing = apiKeyMissing();
    m_services.client->setApiKey(key);
    if (wasMissing != apiKeyMissing())
        Q_EMIT apiKeyMissingChanged();
}

QString SettingsController::markdownText(const VocabularyCard &card)
{
    QStringList examples;
    for (const ExampleSentence &example : card.examples)
        examples.append(example.markdownText());
    // Headings stay when their field is empty: a card without related words still gets the
    // "Related words:" line, so the layout is the same for each card.
    const QString related = card.relatedWords ? card.relatedWords->markdownText() : QString();
    return QStringLiteral("# ") + card.headword + QStringLiteral("\n\nSource: ") + card.sourceText
        + QStringLiteral("\nType: ") + card.itemType + QStringLiteral("\nPronunciation: ") + card.pronunciation
        + QStringLiteral("\nPart of speech: ") + card.partOfSpeech + QStringLiteral("\n\n中文释义：")
        + card.chineseDefinition + QStringLiteral("\n\nEnglish: ") + card.englishExplanation
        + QStringLiteral("\n\nExamples:\n") + examples.join(QLatin1Char('\n')) + QStringLiteral("\n\nRoots / usage:\n")
        + card.roots + QStringLiteral("\n") + card.usageNotes + QStringLiteral("\n\nRelated words:\n") + related
        + QStringLiteral("\n\nTags: ") + card.tags.join(QStringLiteral(", "));
}

QString SettingsController::libraryMarkdown() const
{
    QStringList parts;
    // Only the cards out of the trash are made whole.
    for (const VocabularyCard &card : m_services.store->activeCards())
        parts.append(markdownText(card));
    // The rule stands only between cards: a single card gets none, and no cards give an empty
    // string.
    return parts.join(QStringLiteral("\n\n---\n\n"));
}

} // namespace kelvark
