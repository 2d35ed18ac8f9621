/*
 * Runs a review session over the due cards: a card is asked and spoken, its answer revealed, a
 * rating given, and the next card follows until the summary. startSession begins at once if the
 * library is loaded and otherwise waits for it in a cancellable task. The session, the revealed
 * flag and the waiting flag together decide what the view shows, and changes to them are announced
 * by the one signal sessionChanged, so they have to be consistent before it is emitted.
 */
#include "ReviewController.h"

#include "controllers/StartHints.h"
#include "library/ReviewScheduler.h"
#include "state/CardStore.h"
#include "state/ReviewLogStore.h"
#include "support/DiagnosticLog.h"
#include "support/TextRules.h"

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace kelvark {

ReviewController::ReviewController(
    CardStore *store, std::function<void(const QString &)> speak, Clock now, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_speak(std::move(speak))
    , m_now(std::move(now))
{ }

ReviewController::~ReviewController()
{
    m_sessionTask.cancel();
}

// Unlike beginSession, this speaks nothing.
void ReviewController::setSession(const ReviewSession &session, bool revealed)
{
    m_session = session;
    m_isRevealed = revealed;
    Q_EMIT sessionChanged();
}

// The order matters: the session is also empty while waiting, so waiting is tested first, and an
// empty session must give NothingDue before isComplete is asked.
ViewStates::ReviewScreen ReviewController::screen() const
{
    if (m_waitingForLibrary)
        return ViewStates::ReviewScreen::WaitingForLibrary;
    if (m_session.totalCount() == 0)
        return ViewStates::ReviewScreen::NothingDue;
    if (m_session.isComplete())
        return ViewStates::ReviewScreen::Summary;
    return ViewStates::ReviewScreen::Question;
}

QVariantMap ReviewController::currentCard() const
{
    const std::optional<VocabularyCard> card = m_session.currentCard();
    return card ? card->toJson().toVariantMap() : QVariantMap {};
}

QString ReviewController::progressText() const
{
    // The card on screen counts as the next one: 3 of 10 done shows "4 / 10". The minimum keeps a
    // finished session at "10 / 10" and an empty one at "0 / 0".
    const qint64 shown = std::min(m_session.completedCount() + 1, m_session.totalCount());
    return QString::number(shown) + QStringLiteral(" / ") + QString::number(m_session.totalCount());
}

QString ReviewController::summaryText() const
{
    return QStringLiteral("完成 ") + QString::number(m_session.completedCount()) + QStringLiteral(" 张，其中 ")
        + QString::number(m_session.againCount()) + QStringLiteral(" 张还不熟。");
}

QString ReviewController::loadingText() const
{
    return m_waitingForLibrary ? startHints::libraryLoadingText() : QString();
}

void ReviewController::startSession()
{
    // A second call during the wait changes nothing, so only one task waits for the library.
    if (m_waitingForLibrary)
        return;
    if (m_store->isLoaded()) {
        beginSession();
        return;
    }
    // Set before the task starts, because startWhenLoaded gives up when it finds the flag false.
    m_waitingForLibrary = true;
    m_session = ReviewSession();
    m_isRevealed = false;
    Q_EMIT sessionChanged();
    m_sessionTask = TaskHandle::start([self = QPointer<ReviewController>(this), loaded = m_store->loadedFuture()](
                                          std::stop_token stopped) { return startWhenLoaded(self, loaded, stopped); });
}

void ReviewController::endSession()
{
    m_sessionTask.cancel();
    // With nothing to reset, no signal is sent.
    if (!m_waitingForLibrary && m_session.totalCount() == 0 && !m_isRevealed)
        return;
    m_waitingForLibrary = false;
    m_session = ReviewSession();
    m_isRevealed = false;
    Q_EMIT sessionChanged();
}

QCoro::Task<> ReviewController::startWhenLoaded(
    QPointer<ReviewController> self, QFuture<void> loaded, std::stop_token stopped)
{
    co_await loaded;
    // Ended meanwhile (the window closed), or the store went away before its library arrived.
    if (!self || stopped.stop_requested() || loaded.isCanceled() || !self->m_waitingForLibrary)
        co_return;
    // Cleared before beginSession, whose signal makes the view read screen(); it would still
    // report waiting.
    self->m_waitingForLibrary = false;
    self->beginSession();
}

QCoro::Task<> ReviewController::waitForSession() const
{
    const TaskHandle task = m_sessionTask;
    co_await task.waitForFinished();
}

void ReviewController::beginSession()
{
    m_session = ReviewSession(ReviewScheduler::sessionCards(m_store->restingCards(), m_now(), sessionSize));
    m_isRevealed = false;
    Q_EMIT sessionChanged();
    speakCurrentCard();
}

void ReviewController::speakCurrentCard()
{
    const std::optional<VocabularyCard> card = m_session.currentCard();
    if (!card)
        return;
    diagnosticLog(QStringLiteral("review speak chars=%1").arg(text::graphemeCount(card->headword)));
    setSpeechMessage(QString());
    if (m_speak)
        m_speak(card->headword);
}

void ReviewController::reveal()
{
    // Needs a current card, so nothing can be revealed while waiting or after the last card.
    if (!m_session.currentCard() || m_isRevealed)
        return;
    m_isRevealed = true;
    Q_EMIT sessionChanged();
}

void ReviewController::answer(ReviewRating rating)
{
    // Answers count only with the answer visible, so a repeated key cannot rate twice.
    if (!m_isRevealed || !m_session.currentCard())
        return;
    // The rating is applied to a copy. The visible session stays unchanged if nothing was rated,
    // and moves on only after the log and the store have the result.
    ReviewSession next = m_session;
    const std::optional<VocabularyCard> rated = next.rateCurrent(rating, m_now());
    if (!rated)
        return;
    // The time is taken from the rated card, so the log entry and the stored card agree; the clock
    // is read again only if the card has none.
    if (m_reviewLog)
        m_reviewLog->append(ReviewLogEntry::make(rated->id, rating, rated->lastReviewedAt.value_or(m_now())));
    m_store->updateCard(*rated);
    m_session = std::move(next);
    // Hidden again before the signal, or the next card would appear with its answer showing.
    m_isRevealed = false;
    Q_EMIT sessionChanged();
    speakCurrentCard();
}

void ReviewController::setSpeechMessage(const QString &message)
{
    if (message == m_speechMessage)
        return;
    m_speechMessage = message;
    Q_EMIT speechMessageChanged();
}

} // namespace kelvark
