/*
 * Turns the cards and the review log into figures ready to draw: stages, due forecast, heat map
 * and streak. A change in either source marks them stale and recounts at once only while the view
 * is shown; each new showing recounts anyway. refresh works from a single reading of the clock and
 * announces the result once at the end. Until both sources are loaded it keeps the old figures and
 * loadingText gives the reason.
 */
#include "controllers/StatisticsController.h"

#include "controllers/StartHints.h"
#include "library/ReviewStatistics.h"
#include "state/CardStore.h"
#include "state/ReviewLogStore.h"

#include <QVariantMap>

#include <algorithm>

namespace kelvark {

namespace {

// The order must follow refresh, which puts the unreviewed count first and the entries of byStage
// after it; each value needs a label here.
const QStringList stageLabels {QStringLiteral("未复习"), QStringLiteral("重学"), QStringLiteral("1 天"),
    QStringLiteral("3 天"), QStringLiteral("7 天"), QStringLiteral("14 天"), QStringLiteral("30 天"),
    QStringLiteral("60 天")};

double fraction(int count, int largest)
{
    // Bar length relative to the longest bar: 3 of 12 gives 0.25. When all counts are zero the
    // bars are 0, without a division.
    return largest > 0 ? double(count) / largest : 0.0;
}

// Four shades above none, relative to the busiest day shown.
int heatLevel(int count, int largest)
{
    if (count <= 0 || largest <= 0)
        return 0;
    // Rounds 4 * count / largest up, so a single review already shows. With a busiest day of 10, a
    // count of 1 gives 1, 5 gives 2, 6 gives 3 and 8 gives 4. The 64-bit product cannot overflow.
    return std::clamp(int((4 * qint64(count) + largest - 1) / largest), 1, 4);
}

QString forecastLabel(int day, const QDate &date)
{
    if (day == 0)
        return QStringLiteral("今天");
    if (day == 1)
        return QStringLiteral("明天");
    return QStringLiteral("%1/%2").arg(date.month()).arg(date.day());
}

QString describeStreak(const reviewstats::Streak &streak)
{
    // A current streak of 0 has two meanings: an earlier one has ended, or there has never been
    // one.
    if (streak.current == 0)
        return streak.longest > 0 ? QStringLiteral("今天复习一次，开始新的连续记录") : QStringLiteral("还没有复习记录");
    if (!streak.reviewedToday)
        return QStringLiteral("已连续 %1 天 · 今天复习即可延续").arg(streak.current);
    return QStringLiteral("已连续 %1 天").arg(streak.current);
}

} // namespace

// The log may be null, the store may not. An invalid zone is replaced by UTC, so the day
// boundaries are always defined.
StatisticsController::StatisticsController(
    CardStore *store, ReviewLogStore *log, Clock now, QTimeZone zone, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_log(log)
    , m_now(std::move(now))
    , m_zone(zone.isValid() ? std::move(zone) : QTimeZone::utc())
{
    connect(m_store, &CardStore::cardsChanged, this, &StatisticsController::sourcesChanged);
    if (m_log) {
        connect(m_log, &ReviewLogStore::entriesChanged, this, &StatisticsController::sourcesChanged);
        connect(m_log, &ReviewLogStore::statusChanged, this, &StatisticsController::logStatusChanged);
    }
}

StatisticsController::Clock StatisticsController::defaultClock()
{
    return [] { return QDateTime::currentDateTimeUtc(); };
}

QString StatisticsController::logStatus() const
{
    return m_log ? m_log->status() : QString();
}

void StatisticsController::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    // Days pass while the window stays open: every showing starts from now.
    if (m_shown)
        refresh();
    // Emitted after the refresh, so a view that opens on this signal finds the new figures or the
    // loading text.
    Q_EMIT shownChanged();
}

void StatisticsController::sourcesChanged()
{
    m_stale = true;
    if (m_shown)
        refresh();
}

QString StatisticsController::loadingText() const
{
    const bool reading = !m_store->isLoaded() || (m_log && !m_log->isLoaded());
    return reading ? startHints::libraryLoadingText() : QString();
}

void StatisticsController::refresh()
{
    // Counted once the library and the log have arrived (each says so then), never
    // waiting for them here.
    if (!loadingText().isEmpty()) {
        m_stale = true;
        // Nothing was counted, but listeners have to look again to pick up the loading text.
        Q_EMIT statisticsChanged();
        return;
    }
    m_stale = false;
    const QDateTime now = m_now();
    const QList<RestingCard> &cards = m_store->restingCards();
    // A named empty list gives the reference below something to bind to for the whole function,
    // and the counting needs no special case for a missing log.
    const QList<ReviewLogEntry> noEntries;
    const QList<ReviewLogEntry> &log = m_log ? m_log->entries() : noEntries;

    const reviewstats::StageCounts counts = reviewstats::countStages(cards);
    QList<int> stageValues {counts.unreviewed};
    for (int count : counts.byStage)
        stageValues.append(count);
    // The list holds at least the unreviewed count, so the maximum exists; the forecast below may
    // be empty and is checked.
    const int largestStage = *std::max_element(stageValues.cbegin(), stageValues.cend());
    m_stages.clear();
    for (qsizetype i = 0; i < stageValues.size(); ++i)
        m_stages.append(
            QVariantMap {{QStringLiteral("label"), stageLabels.at(i)}, {QStringLiteral("count"), stageValues.at(i)},
                {QStringLiteral("fraction"), fraction(stageValues.at(i), largestStage)}});
    m_activeCount = counts.active;

    const QList<int> due = reviewstats::dueForecast(cards, now, m_zone);
    const int largestDue = due.isEmpty() ? 0 : *std::max_element(due.cbegin(), due.cend());
    // The date is taken in the user's zone: 23:30 UTC is already the next day at UTC+8.
    const QDate today = now.toTimeZone(m_zone).date();
    m_forecast.clear();
    m_forecastTotal = 0;
    for (qsizetype day = 0; day < due.size(); ++day) {
        m_forecastTotal += due.at(day);
        m_forecast.append(QVariantMap {{QStringLiteral("label"), forecastLabel(int(day), today.addDays(day))},
            {QStringLiteral("count"), due.at(day)}, {QStringLiteral("fraction"), fraction(due.at(day), largestDue)}});
    }

    const QList<reviewstats::ReviewDay> days = reviewstats::reviewsPerDay(log, now, m_zone);
    int largestDay = 0;
    m_recentReviewCount = 0;
    // The busiest day must be known before the cells are built, since each level is relative to
    // it.
    for (const reviewstats::ReviewDay &day : days) {
        largestDay = std::max(largestDay, day.count);
        m_recentReviewCount += day.count;
    }
    m_heatMap.clear();
    m_heatMapMonths.clear();
    m_heatMapColumns = 0;
    if (!days.isEmpty()) {
        const int firstRow = days.first().date.dayOfWeek() - 1; // Monday = 0
        for (qsizetype i = 0; i < days.size(); ++i) {
            const reviewstats::ReviewDay &day = days.at(i);
            // Columns are weeks, rows are Monday to Sunday. If the first day is a Wednesday,
            // firstRow is 2: the Sunday at i = 4 gives 6 / 7 = 0, the Monday at i = 5 gives 7 / 7
            // = 1. This needs days without gaps, because the column follows the index and the row
            // the date.
            const int column = int((firstRow + i) / 7);
            m_heatMap.append(QVariantMap {{QStringLiteral("date"), day.date.toString(Qt::ISODate)},
                {QStringLiteral("label"),
                    QStringLiteral("%1月%2日 · 复习 %3 次").arg(day.date.month()).arg(day.date.day()).arg(day.count)},
                {QStringLiteral("count"), day.count}, {QStringLiteral("level"), heatLevel(day.count, largestDay)},
                {QStringLiteral("column"), column}, {QStringLiteral("row"), day.date.dayOfWeek() - 1}});
            // The first day shown gets a month label even in mid-month, so the left edge is named.
            if (i == 0 || day.date.day() == 1)
                m_heatMapMonths.append(
                    QVariantMap {{QStringLiteral("label"), QStringLiteral("%1月").arg(day.date.month())},
                        {QStringLiteral("column"), column}});
            m_heatMapColumns = column + 1;
        }
        // Relies on the list ending with today.
        m_todayCount = days.last().count;
    } else {
        m_todayCount = 0;
    }

    const reviewstats::Streak streak = reviewstats::reviewStreak(log, now, m_zone);
    m_currentStreak = streak.current;
    m_longestStreak = streak.longest;
    m_streakText = describeStreak(streak);
    // With no active card left, a log that has entries still gives something to show.
    m_isEmpty = counts.active == 0 && log.isEmpty();
    // Sent once all members are set, so listeners do not read a mix of old and new figures.
    Q_EMIT statisticsChanged();
}

} // namespace kelvark
