/*
 * Looks up a text taken from the screen selection or typed by hand, and publishes the progress and
 * outcome to the view through change signals. The public lookup calls wrap their work in a body
 * and hand it to startLookup, which cancels the previous task and gives the new one its own id.
 * Selections are read first and then join typed texts in performLookup, which tries the library,
 * then the recent cache, then the chat service. The bodies can outlive the controller or be
 * overtaken while suspended, so after a wait they check the QPointer and isCurrent before touching
 * any state.
 */
#include "LookupController.h"

#include "async/Cancellation.h"
#include "async/TaskOutcome.h"
#include "controllers/AccessibilityStatus.h"
#include "library/VocabularySearch.h"
#include "lookup/ChatServiceClient.h"
#include "lookup/LookupCache.h"
#include "state/CardStore.h"
#include "state/SelectionReading.h"
#include "support/CredentialText.h"
#include "support/DiagnosticLog.h"
#include "support/Error.h"
#include "support/TextRules.h"

#include <qcoro/qcorofuture.h>

namespace kelvark {

namespace {

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

// Clamped at zero because the wall clock can be set back between the two readings: a start of
// 12:00:05 read at 12:00:03 gives -2000, logged as 0.
QString millisecondsSince(const QDateTime &start)
{
    return QString::number(std::max<qint64>(0, start.msecsTo(now())));
}

} // namespace

LookupController::LookupController(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{ }

LookupController::~LookupController()
{
    // The body holds only a QPointer to this object, so a lookup that resumes later finds it null
    // and ends.
    m_lookupTask.cancel();
}

void LookupController::setStatus(const LookupStatus &status)
{
    if (status == m_status)
        return;
    // State, text, message, draft and source are all read from this one value, so they change
    // together under a single signal.
    m_status = status;
    Q_EMIT statusChanged();
}

// Asked of the client at the time of the call and not stored here, so chatServiceChanged has only
// to emit the signal for the view to read the new name.
QString LookupController::serviceName() const
{
    return m_services.client ? m_services.client->service().name : ChatServiceError::standardServiceName;
}

QString LookupController::sourceLabel() const
{
    if (!m_status.isReady())
        return {};
    switch (m_status.source) {
    case ViewStates::LookupSource::Library:
        return QStringLiteral("生词本");
    case ViewStates::LookupSource::RecentCache:
        return QStringLiteral("最近查询");
    case ViewStates::LookupSource::DeepSeek:
        break;
    }
    return {};
}

void LookupController::setSaveSucceeded(bool saved)
{
    if (saved == m_saveSucceeded)
        return;
    m_saveSucceeded = saved;
    Q_EMIT saveSucceededChanged();
}

void LookupController::setLoadingReviewCard(const std::optional<VocabularyCard> &card)
{
    // Two empty optionals compare equal, so clearing an already empty card emits nothing.
    if (card == m_loadingReviewCard)
        return;
    m_loadingReviewCard = card;
    Q_EMIT loadingReviewCardChanged();
}

QVariantMap LookupController::loadingReviewCardForView() const
{
    return m_loadingReviewCard ? m_loadingReviewCard->toJson().toVariantMap() : QVariantMap {};
}

void LookupController::setManualLookupText(const QString &text)
{
    if (text == m_manualLookupText)
        return;
    m_manualLookupText = text;
    // canSubmit is notified by this signal too, since it is derived from the same text.
    Q_EMIT manualLookupTextChanged();
}

bool LookupController::canSubmit() const
{
    return !text::trim(m_manualLookupText).isEmpty();
}

void LookupController::setHotKeyText(const QString &text)
{
    if (text == m_hotKeyText)
        return;
    m_hotKeyText = text;
    Q_EMIT hotKeyTextChanged();
}

bool LookupController::accessibilityTrusted() const
{
    return m_services.accessibility && m_services.accessibility->isTrusted();
}

// False once the task was told to stop or a newer lookup has replaced the id. Ask again after any
// co_await, as either can happen while the body is suspended.
bool LookupController::isCurrent(const QUuid &id, const std::stop_token &token) const
{
    return !token.stop_requested() && m_activeLookupID == id;
}

void LookupController::startLookup(Body body)
{
    m_lookupTask.cancel();
    // The new id must be in place before the task starts, because the body compares its own copy
    // with this member and would otherwise drop its own result.
    m_activeLookupID = QUuid::createUuid();
    const QUuid id = m_activeLookupID;
    const QDateTime startedAt = now();
    QPointer<LookupController> self(this);
    m_lookupTask = TaskHandle::start([self, id, startedAt, body = std::move(body)](
                                         std::stop_token token) { return body(self, id, startedAt, token); });
}

void LookupController::lookupSelection(Present present)
{
    startLookup([present = std::move(present)](QPointer<LookupController> self, QUuid id, QDateTime startedAt,
                    std::stop_token token) { return selectionBody(self, present, id, startedAt, token); });
}

// Static, with its arguments taken by value: they live in the coroutine frame, whereas references
// to the caller's variables could dangle after the first suspension.
QCoro::Task<> LookupController::selectionBody(
    QPointer<LookupController> self, Present present, QUuid id, QDateTime startedAt, std::stop_token token)
{
    if (!self)
        co_return;
    // Not awaited: the answer usually comes while the selection is read, and a slow bus
    // only leaves the message below with the state last heard.
    if (AccessibilityStatus *accessibility = self->m_services.accessibility)
        accessibility->refresh();
    std::optional<SelectedTextContext> context;
    QString notRead; // the reader's own words for why nothing was read
    if (SelectionReading *reader = self->m_services.reader) {
        const TaskOutcome<std::optional<SelectedTextContext>> read = co_await outcomeOf(reader->readSelection(token));
        if (read.succeeded()) {
            context = *read.value;
        } else if (read.failed()) {
            // A reader that fails read nothing; one that says why is quoted.
            try {
                // Rethrown only to find out the type. Any other exception leaves notRead empty,
                // and one of the general messages below is used.
                std::rethrow_exception(read.exception);
            } catch (const SelectionNotReadError &error) {
                notRead = error.errorDescription();
            } catch (...) { }
        }
    }
    // Also keeps present from being called for an overtaken lookup, whose position would belong to
    // an old selection.
    if (!self || !self->isCurrent(id, token))
        co_return;
    if (context && !context->text.isEmpty()) {
        const QString text = context->text;
        // Called before the lookup, so the caller has the position while the answer is still
        // pending.
        if (present)
            present(context->screenRect);
        diagnosticLog(QStringLiteral("lookup selection_ms=") + millisecondsSince(startedAt) + QStringLiteral(" chars=")
            + QString::number(text::graphemeCount(text)));
        co_await performLookup(self, text, id, startedAt, false, token);
        co_return;
    }
    // The reader's own reason comes first. Without one, the accessibility state decides between
    // advice on selecting text and advice on turning the support on.
    const QString message = !notRead.isEmpty() ? notRead
        : self->accessibilityTrusted()
        ? QStringLiteral("没有读到选中文本或鼠标下的英文单词。请先选中英文，或把鼠标停在英文单词上再按快捷键；受保护的"
                         "视频画面可能无法截图识别。")
        : QStringLiteral("当前版本还没有真正拿到辅助功能权限。请在设置里打开桌面的辅助功能支持（AT-"
                         "SPI）；如果已经打开，先关掉再打开一次，然后退出并重新打开 Quillmere English。");
    // The status is set before present runs, so whatever present shows already finds the failure
    // in place.
    self->setStatus(LookupStatus::failed(QString(), message));
    if (present)
        present(std::nullopt);
}

void LookupController::lookupManualText()
{
    const QString text = text::trim(m_manualLookupText);
    if (text.isEmpty()) {
        // startLookup is not reached here, so the active id and the running task stay as they are.
        setStatus(LookupStatus::failed(QString(), QStringLiteral("请输入要查询的词、短语或句子。")));
        return;
    }
    // The text is captured by value; editing the field afterwards does not change what is being
    // looked up.
    startLookup([text](QPointer<LookupController> self, QUuid id, QDateTime startedAt, std::stop_token token) {
        return performLookup(self, text, id, startedAt, false, token);
    });
}

void LookupController::submitManualText()
{
    // The button is disabled for a blank text, but Return in the field still arrives here.
    if (canSubmit())
        lookupManualText();
}

void LookupController::refreshLookup()
{
    if (!m_status.isReady())
        return;
    // Copied because the status it comes from is replaced as soon as the new lookup reports that
    // it is loading.
    const QString text = m_status.text;
    // The true skips the library and the cache, so even a saved word goes to the service again;
    // the fresh answer is then stored in the cache under the same text.
    startLookup([text](QPointer<LookupController> self, QUuid id, QDateTime startedAt, std::stop_token token) {
        return performLookup(self, text, id, startedAt, true, token);
    });
}

QCoro::Task<> LookupController::performLookup(QPointer<LookupController> self, QString text, QUuid id,
    QDateTime startedAt, bool forceRefresh, std::stop_token token)
{
    if (!self || !self->isCurrent(id, token))
        co_return;
    CardStore *store = self->m_services.store;
    // Clears the flag of the previous result, which would otherwise mark the new one as saved.
    self->setSaveSucceeded(false);
    if (!store->isLoaded()) {
        // A large library is still being read: the lookup says it is under way and checks
        // the library once it has arrived, never blocking the UI meanwhile.
        self->setStatus(LookupStatus::loading(text));
        const QFuture<void> loaded = store->loadedFuture();
        co_await loaded;
        // A cancelled wait means the store went away before its library arrived.
        if (loaded.isCanceled() || !self || !self->isCurrent(id, token))
            co_return;
        store = self->m_services.store;
    }
    // Needs the loaded library, so during the wait above the previous card stays. It is set before
    // the loading status below, which then appears with the new card.
    self->setLoadingReviewCard(store->randomCard(text));

    if (!forceRefresh) {
        if (const std::optional<VocabularyCard> card
            = VocabularySearch::exactMatch(store->restingCards(), text, false)) {
            self->setStatus(LookupStatus::ready(text, LookupDraft::fromCard(*card), LookupResultSource::Library));
            // A library hit is by definition saved already. The cache hit below leaves the flag
            // false, so that result can still be saved.
            self->setSaveSucceeded(true);
            diagnosticLog(QStringLiteral("lookup cache=library total_ms=") + millisecondsSince(startedAt));
            co_return;
        }
        if (const std::optional<LookupDraft> cached = self->m_services.cache->value(text)) {
            self->setStatus(LookupStatus::ready(text, *cached, LookupResultSource::RecentCache));
            diagnosticLog(QStringLiteral("lookup cache=recent total_ms=") + millisecondsSince(startedAt));
            co_return;
        }
    }

    self->setStatus(LookupStatus::loading(text));
    if (self->m_services.untilKeyRead) {
        // Only the start-up's keyring read can be under way here; it has a time limit.
        co_await self->m_services.untilKeyRead();
        if (!self || !self->isCurrent(id, token))
            co_return;
    }
    // Taken after the wait for the key, so api_ms covers the service alone: 300 ms for the key and
    // 900 ms for the answer log api_ms=900 and total_ms of about 1200.
    const QDateTime serviceStartedAt = now();
    ChatServiceClient *client = self->m_services.client;
    // Copied before the request, so the error text is handled with the key held at that moment,
    // even if the client's key changes during the wait.
    const QString key = text::trim(client->apiKey());
    const TaskOutcome<LookupDraft> answer = co_await outcomeOf(client->lookup(text, token));
    // Checked before self because nothing of the controller is needed here. The status is left
    // alone, as it may already belong to a newer lookup.
    if (answer.cancelled()) {
        diagnosticLog(QStringLiteral("lookup cancelled"));
        co_return;
    }
    if (!self || !self->isCurrent(id, token))
        co_return;
    if (answer.failed()) {
        // The same processed description goes to the screen and to the log; use it, not
        // answer.error, in anything added here.
        const QString description = withoutKey(answer.error, key);
        self->setStatus(LookupStatus::failed(text, description));
        diagnosticLog(QStringLiteral("lookup failed api_ms=") + millisecondsSince(serviceStartedAt)
            + QStringLiteral(" error=") + description);
        co_return;
    }
    const LookupDraft draft = *answer.value;
    // A failed cache write is only logged: the answer is already here and is shown all the same.
    try {
        self->m_services.cache->store(draft, text);
    } catch (const std::exception &error) {
        diagnosticLog(QStringLiteral("lookup cache write failed: ") + describeError(error));
    }
    self->setStatus(LookupStatus::ready(text, draft, LookupResultSource::DeepSeek));
    diagnosticLog(QStringLiteral("lookup cache=miss api_ms=") + millisecondsSince(serviceStartedAt)
        + QStringLiteral(" total_ms=") + millisecondsSince(startedAt));
}

QCoro::Task<> LookupController::waitForLookup() const
{
    // The copied handle keeps the wait on the task that was running at the call, even if a newer
    // lookup replaces m_lookupTask meanwhile.
    const TaskHandle task = m_lookupTask;
    co_await task.waitForFinished();
}

void LookupController::speakLookupResult()
{
    if (!m_status.isReady())
        return;
    const QString text = text::trim(m_status.text);
    if (text.isEmpty())
        return;
    diagnosticLog(QStringLiteral("lookup window space key speak chars=") + QString::number(text::graphemeCount(text)));
    speak(text);
}

void LookupController::speak(const QString &text)
{
    // Cleared before speaking; done afterwards, it would wipe a failure that the callback reports
    // at once.
    setSpeechMessage(QString());
    if (m_services.speak)
        m_services.speak(text);
}

// Returns false when no result is ready or the store does not save the card; the saved flag is
// raised only after the store has accepted it.
bool LookupController::saveLookupResult()
{
    if (!m_status.isReady())
        return false;
    if (!m_services.store->saveCard(m_status.draft.card(m_status.text)))
        return false;
    setSaveSucceeded(true);
    return true;
}

void LookupController::setSpeechMessage(const QString &message)
{
    if (message == m_speechMessage)
        return;
    m_speechMessage = message;
    Q_EMIT speechMessageChanged();
}

} // namespace kelvark
