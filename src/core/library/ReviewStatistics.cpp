/*
 * Works out review figures from two sources: the cards give the counts per stage and the forecast,
 * the answer log gives the answers per day and the streaks. Instants are turned into calendar days
 * of the caller's zone, so an answer at 23:30 UTC belongs to the next day at UTC+2. answersByDay
 * does the grouping for both log figures, and the card figures are templates shared by the two
 * card types. Nothing is kept between calls.
 */
#include "library/ReviewStatistics.h"

#include "card/CardAccess.h"

#include <QMap>
#include <QSet>

#include <algorithm>

namespace kelvark::reviewstats {

namespace {

QDate localDate(const QDateTime &instant, const QTimeZone &zone)
{
    return instant.toTimeZone(zone).date();
}

// Answers per local day. A zone conversion is slow, so a sorted log is walked day by day
// (one conversion per day with answers, not per answer).
QMap<QDate, int> answersByDay(const QList<ReviewLogEntry> &log, const QTimeZone &zone)
{
    const auto earlier = [](const ReviewLogEntry &a, const ReviewLogEntry &b) { return a.reviewedAt < b.reviewedAt; };
    QList<ReviewLogEntry> sortedCopy;
    const QList<ReviewLogEntry> *entries = &log;
    // The walk below compares an entry only with the end of the current day, so an earlier answer
    // after a later one would be counted on the wrong day. An unsorted log is therefore sorted in
    // a copy.
    if (!std::is_sorted(log.cbegin(), log.cend(), earlier)) {
        sortedCopy = log;
        std::sort(sortedCopy.begin(), sortedCopy.end(), earlier);
        entries = &sortedCopy;
    }
    QMap<QDate, int> counts;
    QDate day;
    QDateTime dayEnd; // the first instant of the next local day
    for (const ReviewLogEntry &entry : *entries) {
        if (!day.isValid() || entry.reviewedAt >= dayEnd) {
            day = localDate(entry.reviewedAt, zone);
            dayEnd = QDateTime(day.addDays(1), QTime(0, 0), zone);
            // A zone whose day starts in a gap has no midnight: then that day's answers
            // are converted one by one.
            if (!dayEnd.isValid() || dayEnd <= entry.reviewedAt)
                dayEnd = entry.reviewedAt.addSecs(1);
        }
        ++counts[day];
    }
    return counts;
}

} // namespace

namespace {

using namespace cardaccess;

template<typename Card> StageCounts stagesOf(const QList<Card> &cards)
{
    StageCounts counts;
    for (const Card &card : cards) {
        if (card.isDeleted())
            continue;
        ++counts.active;
        // A card without a review counts as unreviewed and not under stage 0, so active equals
        // unreviewed plus the sum of byStage.
        if (!lastReviewOf(card)) {
            ++counts.unreviewed;
            continue;
        }
        // A stored stage out of range counts at the nearest end instead of indexing outside
        // byStage.
        const qint64 stage = std::clamp<qint64>(reviewStageOf(card), 0, highestStage);
        ++counts.byStage[std::size_t(stage)];
    }
    return counts;
}

template<typename Card>
QList<int> forecastOf(const QList<Card> &cards, const QDateTime &now, const QTimeZone &zone, int days)
{
    QList<int> forecast(std::max(days, 0), 0);
    if (forecast.isEmpty())
        return forecast;
    const QDate today = localDate(now, zone);
    for (const Card &card : cards) {
        if (card.isDeleted())
            continue;
        // Day 0 takes never-reviewed cards without a date, overdue ones and those due later today.
        // If today is the 10th, a card due on the 7th gives -3, raised to 0, and one due on the
        // 12th gives 2, which a two-day forecast leaves out.
        qint64 day = 0;
        if (nextReviewOf(card))
            day = std::max<qint64>(today.daysTo(localDate(*nextReviewOf(card), zone)), 0);
        else if (lastReviewOf(card))
            continue;
        if (day < forecast.size())
            ++forecast[day];
    }
    return forecast;
}

} // namespace

StageCounts countStages(const QList<VocabularyCard> &cards)
{
    return stagesOf(cards);
}

StageCounts countStages(const QList<RestingCard> &cards)
{
    return stagesOf(cards);
}

QList<int> dueForecast(const QList<VocabularyCard> &cards, const QDateTime &now, const QTimeZone &zone, int days)
{
    return forecastOf(cards, now, zone, days);
}

QList<int> dueForecast(const QList<RestingCard> &cards, const QDateTime &now, const QTimeZone &zone, int days)
{
    return forecastOf(cards, now, zone, days);
}

QList<ReviewDay> reviewsPerDay(const QList<ReviewLogEntry> &log, const QDateTime &now, const QTimeZone &zone, int days)
{
    QList<ReviewDay> result;
    if (days <= 0)
        return result;
    const QDate today = localDate(now, zone);
    // The span includes today: 7 days ending on the 10th start on the 4th.
    const QDate first = today.addDays(-(days - 1));
    // Only the answers from a day before the first (any zone's offset) matter.
    const QDateTime from = QDateTime(first.addDays(-1), QTime(0, 0), Qt::UTC);
    const auto start = std::lower_bound(log.cbegin(), log.cend(), from,
        [](const ReviewLogEntry &entry, const QDateTime &instant) { return entry.reviewedAt < instant; });
    const bool sorted = std::is_sorted(log.cbegin(), log.cend(),
        [](const ReviewLogEntry &a, const ReviewLogEntry &b) { return a.reviewedAt < b.reviewedAt; });
    // The cut at `start` means something only in a sorted log; an unsorted one goes in whole. Days
    // counted outside the span do not show, as only the dates asked for are read below.
    const QMap<QDate, int> counts = answersByDay(sorted ? QList<ReviewLogEntry>(start, log.cend()) : log, zone);
    result.reserve(days);
    for (int i = 0; i < days; ++i) {
        const QDate date = first.addDays(i);
        // A day without answers gives 0, so the result has one element per day, without gaps.
        result.append(ReviewDay {date, counts.value(date)});
    }
    return result;
}

Streak reviewStreak(const QList<ReviewLogEntry> &log, const QDateTime &now, const QTimeZone &zone)
{
    QSet<qint64> dayNumbers;
    const QMap<QDate, int> counts = answersByDay(log, zone);
    // Julian day numbers make neighbouring days differ by 1 across month and year ends.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        dayNumbers.insert(it.key().toJulianDay());
    Streak streak;
    const qint64 today = localDate(now, zone).toJulianDay();
    streak.reviewedToday = dayNumbers.contains(today);
    // A day still without an answer does not end the streak. With answers on the 8th and 9th and
    // none yet on the 10th, the count starts at the 9th and gives 2.
    qint64 day = streak.reviewedToday ? today : today - 1;
    while (dayNumbers.contains(day)) {
        ++streak.current;
        --day;
    }
    QList<qint64> sorted(dayNumbers.cbegin(), dayNumbers.cend());
    std::sort(sorted.begin(), sorted.end());
    int run = 0;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        // Days 3, 4, 5 and 8 give runs of 1, 2, 3 and 1, so the longest is 3.
        run = (i > 0 && sorted.at(i) == sorted.at(i - 1) + 1) ? run + 1 : 1;
        streak.longest = std::max(streak.longest, run);
    }
    return streak;
}

} // namespace kelvark::reviewstats
