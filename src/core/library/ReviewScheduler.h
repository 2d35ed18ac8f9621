#pragma once

#include "card/RestingCard.h"
#include "card/VocabularyCard.h"
#include "library/ReviewRating.h"

#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include <optional>

namespace kelvark {

// The spaced-repetition rules. Waiting times are calendar days in the given time zone (the
// user's, in every caller), so the time of day stays across a daylight-saving change.
class ReviewScheduler
{
public:
    static constexpr qint64 highestStage = 6;

    // Days until the next review after reaching stages 1 to 6.
    static QList<int> intervalsInDays();

    // Stage 0, never reviewed, due one day after now.
    static VocabularyCard prepareNewCard(
        VocabularyCard card, const QDateTime &now, const QTimeZone &calendar = QTimeZone::systemTimeZone());
    // The card after the user's answer: remembered moves one stage up (at most 6),
    // again goes back to 0 with one day to wait.
    static VocabularyCard review(VocabularyCard card, ReviewRating rating, const QDateTime &now,
        const QTimeZone &calendar = QTimeZone::systemTimeZone());

    static bool isDue(const VocabularyCard &card, const QDateTime &now);
    static qsizetype eligibleCount(const QList<VocabularyCard> &cards, const QDateTime &now);
    static qsizetype eligibleCount(const QList<RestingCard> &cards, const QDateTime &now);
    // Overdue cards (longest overdue first), then never-scheduled ones (oldest first), at
    // most `limit`.
    static QList<VocabularyCard> sessionCards(
        const QList<VocabularyCard> &cards, const QDateTime &now, qsizetype limit);
    // The same from the cards as the library holds them; only the chosen ones are made whole.
    static QList<VocabularyCard> sessionCards(const QList<RestingCard> &cards, const QDateTime &now, qsizetype limit);

    // `days` calendar days after `instant` in the zone, as UTC; nothing when out of range.
    static std::optional<QDateTime> addingDays(const QDateTime &instant, int days, const QTimeZone &calendar);
};

} // namespace kelvark
