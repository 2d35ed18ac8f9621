#pragma once

#include "card/RestingCard.h"
#include "card/VocabularyCard.h"
#include "library/ReviewLogEntry.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include <array>

// What the statistics view shows, computed from the cards and the review log. Days are the
// user's calendar days in the given time zone (a day with a clock change is still one day).
namespace kelvark::reviewstats {

inline constexpr int highestStage = 6;
inline constexpr int forecastDays = 30;
inline constexpr int heatMapDays = 90;

struct StageCounts {
    int unreviewed = 0; // active cards never answered
    std::array<int, highestStage + 1> byStage {}; // reviewed active cards by stage (0..6)
    int active = 0;
    bool operator==(const StageCounts &) const = default;
};

// Active cards only; a stage below 0 counts as 0, above 6 as 6.
StageCounts countStages(const QList<VocabularyCard> &cards);
StageCounts countStages(const QList<RestingCard> &cards);

// Cards due on each of the next `days` days, today first. Today holds everything due by
// the end of today, overdue cards and never-scheduled new ones included; cards that are
// never due (deleted, or reviewed without a next date) are not counted.
QList<int> dueForecast(
    const QList<VocabularyCard> &cards, const QDateTime &now, const QTimeZone &zone, int days = forecastDays);
QList<int> dueForecast(
    const QList<RestingCard> &cards, const QDateTime &now, const QTimeZone &zone, int days = forecastDays);

struct ReviewDay {
    QDate date;
    int count = 0;
    bool operator==(const ReviewDay &) const = default;
};

// Answers per day for the `days` days ending today, oldest first (every day present).
QList<ReviewDay> reviewsPerDay(
    const QList<ReviewLogEntry> &log, const QDateTime &now, const QTimeZone &zone, int days = heatMapDays);

struct Streak {
    int current = 0; // days in a row with an answer, up to today (or yesterday, while today is open)
    int longest = 0;
    bool reviewedToday = false;
    bool operator==(const Streak &) const = default;
};

Streak reviewStreak(const QList<ReviewLogEntry> &log, const QDateTime &now, const QTimeZone &zone);

} // namespace kelvark::reviewstats
