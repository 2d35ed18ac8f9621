/*
 * Checks the statistics drawn from cards and from the review log: cards per stage, reviews due on
 * each of 30 days from today, reviews per day over 90 days, and streaks. Times are written as
 * Berlin wall-clock text, turned into UTC instants by local, and handed over together with the
 * Berlin zone. Results must follow the calendar days of that zone, so many rows sit near midnight
 * or a clock change, where elapsed hours or UTC dates give another day. shaped and logOf build the
 * cards and answers that the tests pass in.
 */
#include "library/ReviewStatistics.h"

#include "CardBuilder.h"

#include <QStandardPaths>
#include <QTest>

using namespace kelvark;
using namespace kelvark::reviewstats;
using kelvark::test::cardAt;

namespace {

const QTimeZone berlin("Europe/Berlin");

// "2026-03-29 23:30" in Berlin, as a UTC instant.
QDateTime local(const QString &text)
{
    // The text carries no zone, so only its date and time are taken and then read as Berlin time.
    // 23:30 on 28 March 2026 is UTC+1 and gives 22:30 UTC; 23:30 on the 29th is UTC+2 and gives
    // 21:30, 23 hours later.
    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
    return QDateTime(parsed.date(), parsed.time(), berlin).toUTC();
}

ReviewLogEntry answeredAt(const QString &when)
{
    return ReviewLogEntry::make(QUuid::createUuid(), ReviewRating::Remembered, local(when));
}

QList<ReviewLogEntry> logOf(const QStringList &times)
{
    QList<ReviewLogEntry> log;
    for (const QString &when : times)
        log.append(answeredAt(when));
    return log;
}

struct CardShape {
    // May lie outside 0 to 6; countStages has to count such a card at the nearest end.
    qint64 stage;
    bool reviewed;
    QString next; // Berlin time, or empty for none
    bool deleted;
};

VocabularyCard shaped(const CardShape &shape)
{
    VocabularyCard card = cardAt(QStringLiteral("w"), 0);
    card.reviewStage = shape.stage;
    if (shape.reviewed)
        card.lastReviewedAt = local(QStringLiteral("2026-03-20 08:00"));
    if (!shape.next.isEmpty())
        card.nextReviewAt = local(shape.next);
    if (shape.deleted)
        card.deletedAt = local(QStringLiteral("2026-03-21 08:00"));
    return card;
}

// Late in the evening before the spring clock change (02:00 on 29 March becomes 03:00).
const QString beforeClockChange = QStringLiteral("2026-03-28 23:30");

// A small library whose statistics are known: stage counts, forecast and all.
QList<VocabularyCard> fixtureLibrary()
{
    const QList<CardShape> shapes {
        {0, false, {}, false}, // new, never scheduled: due today
        {0, false, QStringLiteral("2026-03-29 12:00"), false}, // new, first review tomorrow
        {0, true, QStringLiteral("2026-03-27 09:00"), false}, // answered again, overdue: today
        {1, true, QStringLiteral("2026-03-28 23:59"), false}, // later today
        {2, true, QStringLiteral("2026-03-29 23:30"), false}, // tomorrow, 23 hours away
        {3, true, QStringLiteral("2026-03-30 00:10"), false}, // the day after (in UTC still the 29th)
        {6, true, QStringLiteral("2026-04-26 12:00"), false}, // the 30th day ahead
        {6, true, QStringLiteral("2026-04-27 12:00"), false}, // beyond the forecast
        {9, true, QStringLiteral("2026-04-10 12:00"), false}, // stage above 6 counts as 6
        {-2, true, QStringLiteral("2026-04-01 12:00"), false}, // stage below 0 counts as 0
        {4, true, {}, false}, // reviewed, no next date: never due
        {5, true, QStringLiteral("2026-03-28 10:00"), true}, // deleted: not counted anywhere
    };
    QList<VocabularyCard> cards;
    for (const CardShape &shape : shapes)
        cards.append(shaped(shape));
    return cards;
}

} // namespace

class ReviewStatisticsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The zone is passed in; the process's own zone must not matter.
        qputenv("TZ", "America/Los_Angeles");
        // Without time zone data on the machine this zone is invalid; failing here stops the run
        // before tests with meaningless dates.
        QVERIFY(berlin.isValid());
    }

    void stagesOfFixtureLibrary()
    {
        const StageCounts counts = countStages(fixtureLibrary());
        QCOMPARE(counts.active, 11);
        QCOMPARE(counts.unreviewed, 2);
        // Reviewed cards only, so these nine and the two unreviewed make the 11 active. Stage 0
        // holds the card answered again and the one at -2; stage 6 holds two at 6 and the one at
        // 9; stage 5 is empty since its one card is deleted.
        const std::array<int, 7> expected {2, 1, 1, 1, 1, 0, 3};
        QCOMPARE(counts.byStage, expected);
    }

    void forecastOfFixtureLibrary()
    {
        const QList<int> forecast = dueForecast(fixtureLibrary(), local(beforeClockChange), berlin);
        QCOMPARE(forecast.size(), 30);
        // Index 0 is today, 28 March, so 1 April is index 4 and 26 April index 29. The sum is 9 of
        // 12 cards: the one on 27 April, the reviewed one without a date and the deleted one are
        // absent.
        QList<int> expected(30, 0);
        expected[0] = 3; // never scheduled, overdue, later today
        expected[1] = 2; // the two tomorrow, 23 hours away included
        expected[2] = 1;
        expected[4] = 1; // 1 April
        expected[13] = 1; // 10 April
        expected[29] = 1; // 26 April
        QCOMPARE(forecast, expected);
    }

    void forecastDay_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("reviewed");
        QTest::addColumn<int>("expectedDay"); // -1: not in the forecast

        QTest::newRow("overdue by a week") << "2026-06-10 08:00"
                                           << "2026-06-03 08:00" << true << 0;
        QTest::newRow("due in a minute") << "2026-06-10 08:00"
                                         << "2026-06-10 08:01" << true << 0;
        QTest::newRow("just after midnight") << "2026-06-10 23:59"
                                             << "2026-06-11 00:00" << true << 1;
        // Only 23 hours pass, so counting full 24-hour spans gives 0; the dates give 1.
        QTest::newRow("spring: 23-hour day still one day") << beforeClockChange << "2026-03-29 23:30" << true << 1;
        // 25 hours and 45 minutes pass, which is one full 24-hour span, yet two midnights lie
        // between.
        QTest::newRow("autumn: 25-hour day still one day") << "2026-10-24 23:30"
                                                           << "2026-10-26 00:15" << true << 2;
        // 01:00 in Berlin is 23:00 UTC on 9 June, so UTC dates would put this card on day 1.
        QTest::newRow("local date, not UTC date") << "2026-06-10 01:00"
                                                  << "2026-06-10 20:00" << true << 0;
        // 10 June is day 0, so day 29 is 9 July.
        QTest::newRow("last day of the forecast") << "2026-06-10 08:00"
                                                  << "2026-07-09 22:00" << true << 29;
        QTest::newRow("first day beyond it") << "2026-06-10 08:00"
                                             << "2026-07-10 00:00" << true << -1;
        QTest::newRow("never scheduled: due now") << "2026-06-10 08:00"
                                                  << "" << false << 0;
        QTest::newRow("reviewed, no next date") << "2026-06-10 08:00"
                                                << "" << true << -1;
    }

    void forecastDay()
    {
        QFETCH(QString, now);
        QFETCH(QString, next);
        QFETCH(bool, reviewed);
        QFETCH(int, expectedDay);
        const VocabularyCard card = shaped({1, reviewed, next, false});
        // A card falls on one day or on none, so the whole list is compared: a count on a wrong
        // day fails too.
        QList<int> expected(30, 0);
        if (expectedDay >= 0)
            expected[expectedDay] = 1;
        QCOMPARE(dueForecast({card}, local(now), berlin), expected);
    }

    void heatMapAndStreak_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("day"); // a day of the heat map ...
        QTest::addColumn<int>("dayCount"); // ... and its count (-1: not in the map)
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("longest");
        QTest::addColumn<bool>("today");

        QTest::newRow("no answers") << "2026-06-10 12:00" << QStringList {} << "2026-06-10" << 0 << 0 << 0 << false;
        QTest::newRow("three today, streak of one")
            << "2026-06-10 12:00" << QStringList {"2026-06-10 08:00", "2026-06-10 09:00", "2026-06-10 11:59"}
            << "2026-06-10" << 3 << 1 << 1 << true;
        // No answer today yet, but the day is not over: the streak of 8 and 9 June stays at 2
        // while today is false.
        QTest::newRow("until yesterday: streak still open")
            << "2026-06-10 07:00" << QStringList {"2026-06-08 20:00", "2026-06-09 21:00"} << "2026-06-09" << 1 << 2 << 2
            << false;
        QTest::newRow("a missed day ends it")
            << "2026-06-10 07:00"
            << QStringList {"2026-06-05 20:00", "2026-06-06 20:00", "2026-06-07 20:00", "2026-06-08 20:00"}
            << "2026-06-08" << 1 << 0 << 4 << false;
        // Both answers fall on 9 June in UTC, at 21:50 and 22:10; Berlin's midnight lies between
        // them, hence one each and a streak of 2.
        QTest::newRow("late-night answers count for the local day")
            << "2026-06-10 12:00" << QStringList {"2026-06-09 23:50", "2026-06-10 00:10"} << "2026-06-09" << 1 << 2 << 2
            << true;
        QTest::newRow("across the spring clock change")
            << "2026-03-30 09:00" << QStringList {"2026-03-28 23:30", "2026-03-29 23:30", "2026-03-30 08:00"}
            << "2026-03-29" << 1 << 3 << 3 << true;
        QTest::newRow("across the autumn clock change")
            << "2026-10-26 09:00"
            << QStringList {"2026-10-24 23:30", "2026-10-25 00:30", "2026-10-25 23:30", "2026-10-26 00:30"}
            << "2026-10-25" << 2 << 3 << 3 << true;
        QTest::newRow("answers in any order")
            << "2026-06-10 12:00" << QStringList {"2026-06-10 08:00", "2026-06-08 20:00", "2026-06-09 21:00"}
            << "2026-06-09" << 1 << 3 << 3 << true;
        // The map has 90 days with today as the last, so it starts 89 days before 10 June, on 13
        // March.
        QTest::newRow("first day of the map")
            << "2026-06-10 12:00" << QStringList {"2026-03-13 09:00"} << "2026-03-13" << 1 << 0 << 1 << false;
        // Outside the map, yet still part of the longest streak, which is not limited to the map's
        // days.
        QTest::newRow("day before the map")
            << "2026-06-10 12:00" << QStringList {"2026-03-12 23:59"} << "2026-03-12" << -1 << 0 << 1 << false;
        // The future answer adds to the longest streak but not to today or the current one.
        QTest::newRow("answers in the future are not today")
            << "2026-06-10 12:00" << QStringList {"2026-06-12 09:00"} << "2026-06-10" << 0 << 0 << 1 << false;
    }

    void heatMapAndStreak()
    {
        QFETCH(QString, now);
        QFETCH(QStringList, answers);
        QFETCH(QString, day);
        QFETCH(int, dayCount);
        QFETCH(int, current);
        QFETCH(int, longest);
        QFETCH(bool, today);

        const QList<ReviewLogEntry> log = logOf(answers);
        const QList<ReviewDay> days = reviewsPerDay(log, local(now), berlin);
        QCOMPARE(days.size(), 90);
        QCOMPARE(days.last().date, local(now).toTimeZone(berlin).date());
        // Days without answers must be in the map with a count of 0: each date is the day after
        // the one before it.
        for (qsizetype i = 1; i < days.size(); ++i)
            QCOMPARE(days.at(i - 1).date.addDays(1), days.at(i).date);
        const QDate wanted = QDate::fromString(day, Qt::ISODate);
        const auto found
            = std::find_if(days.cbegin(), days.cend(), [&wanted](const ReviewDay &d) { return d.date == wanted; });
        QCOMPARE(found == days.cend() ? -1 : found->count, dayCount);

        const Streak streak = reviewStreak(log, local(now), berlin);
        QCOMPARE(streak.current, current);
        QCOMPARE(streak.longest, longest);
        QCOMPARE(streak.reviewedToday, today);
    }
};

QTEST_GUILESS_MAIN(ReviewStatisticsTest)
#include "tst_reviewstatistics.moc"
