/*
 * Sets when a card is next due and picks the cards for a session. prepareNewCard and review take a
 * card by value and return it with new stage and dates, both finding the next date through
 * addingDays. Counting and queueing are templates that read cards through cardaccess, so lists of
 * VocabularyCard and RestingCard follow the same rules.
 */
#include "library/ReviewScheduler.h"

#include "card/CardAccess.h"
#include "card/JsonMembers.h"

#include <algorithm>

namespace kelvark {

QList<int> ReviewScheduler::intervalsInDays()
{
    return {1, 3, 7, 14, 30, 60};
}

std::optional<QDateTime> ReviewScheduler::addingDays(const QDateTime &instant, int days, const QTimeZone &calendar)
{
    // An invalid zone falls back to the system's local time.
    const QDateTime local = calendar.isValid() ? instant.toTimeZone(calendar) : instant.toLocalTime();
    const QDate day = local.date().addDays(days);
    if (calendar.isValid() && day.isValid() && !QDateTime(day, local.time(), calendar).isValid()) {
        // The clock skips that time of day (spring forward). Qt's own addDays then keeps the
        // old offset and lands an hour beyond the skipped span; calendars read the time with
        // the offset in force before the change instead, i.e. as far past the change as the
        // time was past its start (02:30 becomes 03:30).
        const QDateTime wall(day, local.time(), Qt::UTC);
        // The probes fall on either side of the change, and the smaller offset is the one before
        // it. With +1 h becoming +2 h at 01:00 UTC, 02:30 probes +2 h, then 00:30 UTC gives +1 h;
        // 02:30 less 1 h is 01:30 UTC, which the clock shows as 03:30.
        const int probed = calendar.offsetFromUtc(wall);
        const int other = calendar.offsetFromUtc(wall.addSecs(-probed));
        const QDateTime later = wall.addSecs(-std::min(probed, other));
        if (!later.isValid())
            return std::nullopt;
        return later;
    }
    const QDateTime later = local.addDays(days);
    if (!later.isValid())
        return std::nullopt;
    return later.toUTC();
}

VocabularyCard ReviewScheduler::prepareNewCard(VocabularyCard card, const QDateTime &now, const QTimeZone &calendar)
{
    card.schemaVersion = VocabularyCard::currentSchemaVersion;
    card.reviewStage = 0;
    card.lastReviewedAt.reset();
    card.nextReviewAt = addingDays(now, 1, calendar);
    return card;
}

VocabularyCard ReviewScheduler::review(
    VocabularyCard card, ReviewRating rating, const QDateTime &now, const QTimeZone &calendar)
{
    card.schemaVersion = VocabularyCard::currentSchemaVersion;
    card.lastReviewedAt = now.toUTC();
    card.updatedAt = now.toUTC();
    qint64 stage = 0;
    int days = 1;
    if (rating == ReviewRating::Remembered) {
        // Capped before the step up: a stored stage near the 64-bit limit must not wrap.
        stage = std::clamp<qint64>(card.reviewStage, 0, highestStage - 1) + 1;
        // Stage 1 reads index 0, so the list needs highestStage values. A card at stage 2 moves to
        // 3 and waits 7 days; one at 6 is capped to 5, returns to 6 and waits 60.
        days = intervalsInDays().at(stage - 1);
    }
    card.reviewStage = stage;
    card.nextReviewAt = addingDays(now, days, calendar);
    return card;
}

namespace {

using namespace cardaccess;

// A card without a next date is due only if it was never reviewed. So when addingDays finds no
// date, a new card is due at once, while a reviewed one drops out. session repeats this test for
// its two lists, and both must change together.
template<typename Card> bool due(const Card &card, const QDateTime &now)
{
    if (card.isDeleted())
        return false;
    if (nextReviewOf(card))
        return *nextReviewOf(card) <= now;
    return !lastReviewOf(card);
}

template<typename Card> qsizetype countDue(const QList<Card> &cards, const QDateTime &now)
{
    return std::count_if(cards.cbegin(), cards.cend(), [&now](const Card &card) { return due(card, now); });
}

template<typename Card> QList<VocabularyCard> session(const QList<Card> &cards, const QDateTime &now, qsizetype limit)
{
    // The loop at the end stops when the size equals the limit, which a negative limit would never
    // meet.
    if (limit < 1)
        return {};
    // Pointers into `cards` keep the sorting cheap; wholeOf runs only for the cards that make the
    // queue.
    QList<const Card *> overdue;
    QList<const Card *> fresh;
    for (const Card &card : cards) {
        if (card.isDeleted())
            continue;
        if (nextReviewOf(card)) {
            if (*nextReviewOf(card) <= now)
                overdue.append(&card);
        } else if (!lastReviewOf(card)) {
            fresh.append(&card);
        }
    }
    std::stable_sort(overdue.begin(), overdue.end(), [](const Card *a, const Card *b) {
        if (*nextReviewOf(*a) != *nextReviewOf(*b))
            return *nextReviewOf(*a) < *nextReviewOf(*b);
        return createdOf(*a) < createdOf(*b);
    });
    // Cards created at the same instant are ordered by id, so their order does not depend on the
    // list's.
    std::stable_sort(fresh.begin(), fresh.end(), [](const Card *a, const Card *b) {
        if (createdOf(*a) != createdOf(*b))
            return createdOf(*a) < createdOf(*b);
        return json::uuidText(idOf(*a)) < json::uuidText(idOf(*b));
    });
    QList<VocabularyCard> queue;
    // Fresh cards only fill what overdue ones leave: with a limit of 20 and 15 overdue, at most 5
    // fresh cards follow.
    for (const Card *card : overdue + fresh) {
        if (queue.size() == limit)
            break;
        queue.append(wholeOf(*card));
    }
    return queue;
}

} // namespace

bool ReviewScheduler::isDue(const VocabularyCard &card, const QDateTime &now)
{
    return due(card, now);
}

qsizetype ReviewScheduler::eligibleCount(const QList<VocabularyCard> &cards, const QDateTime &now)
{
    return countDue(cards, now);
}

qsizetype ReviewScheduler::eligibleCount(const QList<RestingCard> &cards, const QDateTime &now)
{
    return countDue(cards, now);
}

QList<VocabularyCard> ReviewScheduler::sessionCards(
    const QList<VocabularyCard> &cards, const QDateTime &now, qsizetype limit)
{
    return session(cards, now, limit);
}

QList<VocabularyCard> ReviewScheduler::sessionCards(
    const QList<RestingCard> &cards, const QDateTime &now, qsizetype limit)
{
    return session(cards, now, limit);
}

} // namespace kelvark
