/*
 * Runs a session of cards as a cycle: startSession picks the cards and speaks the first, reveal
 * shows the answer, and answer rates the card, hands it to the application and speaks the next.
 * The session and the revealed flag always change before changed() is emitted, because the view
 * derives its screen and texts from both.
 */
#include "ReviewViewModel.h"

#include "support/DiagnosticLog.h"
#include "library/ReviewScheduler.h"
#include "support/TextRules.h"

#include <algorithm>

namespace kelvark {

ReviewViewModel::ReviewViewModel(QObject *parent)
    : QObject(parent)
{ }

void ReviewViewModel::setSession(const ReviewSession &session, bool revealed)
{
    m_session = session;
    m_isRevealed = revealed;
    emit changed();
}

QString ReviewViewModel::screen() const
{
    // Tested first, so a session without cards shows as empty rather than as a finished one.
    if (m_session.totalCount() == 0)
        return QStringLiteral("empty");
    if (m_session.isComplete())
        return QStringLiteral("summary");
    return QStringLiteral("question");
}

QVariantMap ReviewViewModel::currentCard() const
{
    const std::optional<VocabularyCard> card = m_session.currentCard();
    return card ? card->toJson().toVariantMap() : QVariantMap {};
}

QString ReviewViewModel::progressText() const
{
    // With 3 of 10 cards done this shows "4 / 10". After the last card the minimum holds it at "10
    // / 10" instead of 11, and an empty session gives "0 / 0".
    const qint64 shown = std::min(m_session.completedCount() + 1, m_session.totalCount());
    return QString::number(shown) + QStringLiteral(" / ") + QString::number(m_session.totalCount());
}

QString ReviewViewModel::summaryText() const
{
    return QStringLiteral("完成 ") + QString::number(m_session.completedCount()) + QStringLiteral(" 张，其中 ")
        + QString::number(m_session.againCount()) + QStringLiteral(" 张还不熟。");
}

void ReviewViewModel::startSession()
{
    // Without the hook the session starts empty, and nothing is spoken.
    const QList<VocabularyCard> active = m_hooks.activeCards ? m_hooks.activeCards() : QList<VocabularyCard> {};
    m_session = ReviewSession(ReviewScheduler::sessionCards(active, m_hooks.now(), sessionSize));
    m_isRevealed = false;
    emit changed();
    speakCurrentCard();
}

void ReviewViewModel::speakCurrentCard()
{
    const std::optional<VocabularyCard> card = m_session.currentCard();
    if (!card)
        return;
    // Logs only the length, which keeps the word itself out of the log.
    diagnosticLog(QStringLiteral("review speak chars=%1").arg(text::graphemeCount(card->headword)));
    if (m_hooks.speak)
        m_hooks.speak(card->headword);
}

void ReviewViewModel::reveal()
{
    if (!m_session.currentCard() || m_isRevealed)
        return;
    m_isRevealed = true;
    emit changed();
}

void ReviewViewModel::answer(ReviewRating rating)
{
    // Answers count only with the answer visible, so a repeated key cannot rate twice.
    if (!m_isRevealed || !m_session.currentCard())
        return;
    // Rated on a copy, so a refused rating leaves the current session as it was.
    ReviewSession next = m_session;
    const std::optional<VocabularyCard> rated = next.rateCurrent(rating, m_hooks.now());
    if (!rated)
        return;
    if (m_hooks.updateCard)
        m_hooks.updateCard(*rated);
    m_session = std::move(next);
    // Cleared before changed(), or the next card would appear with its answer showing.
    m_isRevealed = false;
    emit changed();
    speakCurrentCard();
}

} // namespace kelvark
