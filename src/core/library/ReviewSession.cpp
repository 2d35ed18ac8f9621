/*
 * Walks a list of cards from the front, passing each answer to ReviewScheduler and counting by
 * distinct card id.
 */
#include "library/ReviewSession.h"

#include "library/ReviewScheduler.h"

namespace kelvark {

// m_totalCount is declared before m_queue, so the size is taken before the list is moved away.
ReviewSession::ReviewSession(QList<VocabularyCard> cards)
    : m_totalCount(cards.size())
    , m_queue(std::move(cards))
{ }

std::optional<VocabularyCard> ReviewSession::currentCard() const
{
    if (m_queue.isEmpty())
        return std::nullopt;
    return m_queue.first();
}

std::optional<VocabularyCard> ReviewSession::rateCurrent(
    ReviewRating rating, const QDateTime &now, const QTimeZone &calendar)
{
    if (m_queue.isEmpty())
        return std::nullopt;
    VocabularyCard updated = ReviewScheduler::review(m_queue.takeFirst(), rating, now, calendar);
    if (!m_ratedCardIDs.contains(updated.id)) {
        m_ratedCardIDs.insert(updated.id);
        ++m_completedCount;
        if (rating == ReviewRating::Again)
            ++m_againCount;
    }
    // A second "again" for the same id is not queued, so one card answered that way twice leaves
    // an empty queue with both counts at 1.
    if (rating == ReviewRating::Again && !m_requeuedCardIDs.contains(updated.id)) {
        m_requeuedCardIDs.insert(updated.id);
        m_queue.append(updated);
    }
    return updated;
}

} // namespace kelvark
