#pragma once

#include "card/VocabularyCard.h"
#include "library/ReviewRating.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QTimeZone>
#include <QUuid>

#include <optional>

namespace kelvark {

// One review session: each card is shown once, and a card answered "again" comes back
// once more at the end of the queue, so no card is shown more than twice.
class ReviewSession
{
public:
    ReviewSession() = default;
    explicit ReviewSession(QList<VocabularyCard> cards);

    qint64 totalCount() const { return m_totalCount; }
    // Distinct cards answered at least once.
    qint64 completedCount() const { return m_completedCount; }
    // Distinct cards whose first answer was "again".
    qint64 againCount() const { return m_againCount; }
    const QList<VocabularyCard> &queue() const { return m_queue; }
    const QSet<QUuid> &ratedCardIDs() const { return m_ratedCardIDs; }
    const QSet<QUuid> &requeuedCardIDs() const { return m_requeuedCardIDs; }

    std::optional<VocabularyCard> currentCard() const;
    bool isComplete() const { return m_queue.isEmpty(); }

    // Answers the current card; returns it updated, or nothing when the queue is empty.
    std::optional<VocabularyCard> rateCurrent(
        ReviewRating rating, const QDateTime &now, const QTimeZone &calendar = QTimeZone::systemTimeZone());

    friend bool operator==(const ReviewSession &, const ReviewSession &) = default;

private:
    qint64 m_totalCount = 0;
    qint64 m_completedCount = 0;
    qint64 m_againCount = 0;
    QList<VocabularyCard> m_queue;
    QSet<QUuid> m_ratedCardIDs;
    QSet<QUuid> m_requeuedCardIDs;
};

} // namespace kelvark
