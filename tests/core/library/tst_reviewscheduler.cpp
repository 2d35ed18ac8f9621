/*
 * Checks how a rating moves a card's stage and next review date, which cards count as due and in
 * what order they are offered, and how a session repeats a card rated Again. Test moments start as
 * wall-clock times in a named zone and reach the scheduler as UTC, with the calendar passed as a
 * separate argument. Some calls leave that argument out and so depend on the process zone, which
 * initTestCase sets to Berlin before the other tests run. The session tests rate cards through
 * ReviewSession and compare the resulting schedules with the same interval rules the scheduler
 * tests pin down.
 */
#include "library/ReviewScheduler.h"
#include "library/ReviewSession.h"

#include "CardBuilder.h"

#include <QStandardPaths>
#include <QTest>

#include <ctime>
#include <limits>

using namespace kelvark;
using kelvark::test::cardAt;

namespace {

// Looked up by its IANA id, so it does not depend on TZ, although it is constructed before
// initTestCase changes that variable. Passing it explicitly gives results that the
// default-calendar calls can be compared with.
const QTimeZone berlin("Europe/Berlin");

// Takes a full hour on Berlin's wall clock in 2026 and returns the UTC instant. 10:00 on 28 March
// becomes 09:00 UTC, while 10:00 on 29 March becomes 08:00 UTC, because summer time has begun in
// between.
QDateTime berlinTime(int month, int day, int hour)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, 0), berlin).toUTC();
}

// Reduces cards to their source texts in list order, so a queue can be compared as a readable list
// of names.
QStringList texts(const QList<VocabularyCard> &cards)
{
    QStringList list;
    for (const VocabularyCard &card : cards)
        list.append(card.sourceText);
    return list;
}

// Builds a card that has been reviewed and has a next date. Setting lastReviewedAt a day before
// that date keeps it apart from the never-reviewed cards, which are queued by other rules. The
// creation second serves as the tie-break between equal dates.
VocabularyCard dueAt(const QString &text, int createdSecond, const QDateTime &next)
{
    VocabularyCard card = cardAt(text, createdSecond);
    card.nextReviewAt = next;
    card.lastReviewedAt = next.addDays(-1);
    return card;
}

} // namespace

// Qt Test runs initTestCase first and then the other private slots. A slot with a matching _data
// function runs once per row, with QFETCH reading that row's columns by name and type, so both
// must agree with addColumn.
class ReviewSchedulerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Points QStandardPaths at test locations, so nothing here resolves to the user's real
        // data folders.
        QStandardPaths::setTestModeEnabled(true);
        // Calendar days are checked in a zone with daylight saving, whatever zone runs us.
        qputenv("TZ", "Europe/Berlin");
        // Changing the environment alone does not make the C library read the zone again; tzset
        // does. Without it, the calls that rely on the default calendar could still use the
        // machine's own zone.
        tzset();
        // An id the platform's zone database lacks gives an invalid zone, so this stops the run
        // here instead of letting each date comparison fail obscurely.
        QVERIFY(berlin.isValid());
    }

    // Remembered moves up one stage, and the new stage n waits for the nth interval: stage 2
    // becomes 3, the third interval, 7 days. Negative stages count as 0, and results stop at 6.
    // Again goes back to stage 0 with a one-day wait.
    void answer_data()
    {
        QTest::addColumn<qint64>("stageBefore");
        QTest::addColumn<ReviewRating>("rating");
        QTest::addColumn<qint64>("stageAfter");
        QTest::addColumn<int>("days");
        QTest::newRow("negative, remembered") << qint64(-2) << ReviewRating::Remembered << qint64(1) << 1;
        QTest::newRow("0, remembered") << qint64(0) << ReviewRating::Remembered << qint64(1) << 1;
        QTest::newRow("1, remembered") << qint64(1) << ReviewRating::Remembered << qint64(2) << 3;
        QTest::newRow("2, remembered") << qint64(2) << ReviewRating::Remembered << qint64(3) << 7;
        QTest::newRow("3, remembered") << qint64(3) << ReviewRating::Remembered << qint64(4) << 14;
        QTest::newRow("4, remembered") << qint64(4) << ReviewRating::Remembered << qint64(5) << 30;
        QTest::newRow("5, remembered") << qint64(5) << ReviewRating::Remembered << qint64(6) << 60;
        QTest::newRow("6 stays 6") << qint64(6) << ReviewRating::Remembered << qint64(6) << 60;
        QTest::newRow("beyond the table") << qint64(11) << ReviewRating::Remembered << qint64(6) << 60;
        // Adding one to this value would overflow a signed 64-bit integer, so the limit has to be
        // applied before the increment, not after it.
        QTest::newRow("largest stored stage")
            << std::numeric_limits<qint64>::max() << ReviewRating::Remembered << qint64(6) << 60;
        QTest::newRow("4, again") << qint64(4) << ReviewRating::Again << qint64(0) << 1;
        QTest::newRow("0, again") << qint64(0) << ReviewRating::Again << qint64(0) << 1;
        QTest::newRow("negative, again") << qint64(-1) << ReviewRating::Again << qint64(0) << 1;
    }
    void answer()
    {
        QFETCH(qint64, stageBefore);
        QFETCH(ReviewRating, rating);
        QFETCH(qint64, stageAfter);
        QFETCH(int, days);
        VocabularyCard card = cardAt(QStringLiteral("abide"), 0);
        // Starts from an old schema version to show that a review also raises the card to the
        // current one.
        card.schemaVersion = 1;
        card.reviewStage = stageBefore;
        // Even 60 days from 10 June ends on 9 August, still in summer time. Adding days to the UTC
        // value therefore gives the same instants as counting Berlin calendar days.
        const QDateTime now = berlinTime(6, 10, 21);
        const VocabularyCard reviewed = ReviewScheduler::review(card, rating, now, berlin);
        QCOMPARE(reviewed.reviewStage, stageAfter);
        QCOMPARE(reviewed.nextReviewAt, std::optional(now.addDays(days)));
        QCOMPARE(reviewed.lastReviewedAt, std::optional(now));
        QCOMPARE(reviewed.updatedAt, now);
        QCOMPARE(reviewed.schemaVersion, VocabularyCard::currentSchemaVersion);
        QCOMPARE(reviewed.createdAt, card.createdAt);
        QCOMPARE(reviewed.id, card.id);
    }

    // The hours column shows what separates calendar days from blocks of 24 hours: a span loses an
    // hour in spring and gains one in autumn. Three days from 27 March last 71 hours, and sixty
    // days from 1 September last 1441.
    void calendarDaysAcrossDaylightSaving_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<qint64>("stageBefore");
        QTest::addColumn<QDateTime>("expected");
        QTest::addColumn<qint64>("hours");
        // Clocks go forward on 29 March and back on 25 October 2026 in Berlin.
        QTest::newRow("one day over spring forward")
            << berlinTime(3, 28, 10) << qint64(0) << berlinTime(3, 29, 10) << qint64(23);
        QTest::newRow("three days over spring forward")
            << berlinTime(3, 27, 10) << qint64(1) << berlinTime(3, 30, 10) << qint64(71);
        QTest::newRow("one day over fall back")
            << berlinTime(10, 24, 10) << qint64(0) << berlinTime(10, 25, 10) << qint64(25);
        QTest::newRow("sixty days over fall back")
            << berlinTime(9, 1, 7) << qint64(6) << berlinTime(10, 31, 7) << qint64(60 * 24 + 1);
        // A plain 24-hour step from 23:00 would end at midnight and so on 30 March, one date too
        // late.
        QTest::newRow("late evening stays late evening")
            << berlinTime(3, 28, 23) << qint64(0) << berlinTime(3, 29, 23) << qint64(23);
    }
    void calendarDaysAcrossDaylightSaving()
    {
        QFETCH(QDateTime, now);
        QFETCH(qint64, stageBefore);
        QFETCH(QDateTime, expected);
        QFETCH(qint64, hours);
        VocabularyCard card = cardAt(QStringLiteral("abide"), 0);
        card.reviewStage = stageBefore;
        const VocabularyCard reviewed = ReviewScheduler::review(card, ReviewRating::Remembered, now, berlin);
        QCOMPARE(reviewed.nextReviewAt, std::optional(expected));
        // Both sides are instants, so this measures real elapsed time, while the next check
        // compares the wall clock.
        QCOMPARE(now.secsTo(*reviewed.nextReviewAt), hours * 3600);
        QCOMPARE(reviewed.nextReviewAt->toTimeZone(berlin).time(), now.toTimeZone(berlin).time());
        // The process runs in Berlin (TZ): the default calendar is the user's zone.
        QCOMPARE(ReviewScheduler::review(card, ReviewRating::Remembered, now).nextReviewAt, reviewed.nextReviewAt);
    }

    // A time of day the clock skips on the due day: the time the clock shows once it has
    // moved on, never an hour later still.
    void skippedTimeOfDay_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("localNow");
        QTest::addColumn<qint64>("stageBefore");
        QTest::addColumn<QDateTime>("expected");
        // 02:30 does not exist on 29 March, when Berlin jumps from 02:00 to 03:00. The expected
        // time is 03:30 summer time, which is 01:30 UTC.
        QTest::newRow("Berlin, one day") << QByteArray("Europe/Berlin")
                                         << QDateTime(QDate(2026, 3, 28), QTime(2, 30), berlin) << qint64(0)
                                         << QDateTime(QDate(2026, 3, 29), QTime(1, 30), Qt::UTC);
        QTest::newRow("Berlin, three days")
            << QByteArray("Europe/Berlin") << QDateTime(QDate(2026, 3, 26), QTime(2, 15), berlin) << qint64(1)
            << QDateTime(QDate(2026, 3, 29), QTime(1, 15), Qt::UTC);
        const QTimeZone newYork("America/New_York");
        // New York changes on 8 March, so 02:30 becomes 03:30 at four hours behind UTC, which is
        // 07:30 UTC. This row shows that the passed calendar decides, not the process zone.
        QTest::newRow("New York, one day")
            << QByteArray("America/New_York") << QDateTime(QDate(2026, 3, 7), QTime(2, 30), newYork) << qint64(0)
            << QDateTime(QDate(2026, 3, 8), QTime(7, 30), Qt::UTC);
    }
    void skippedTimeOfDay()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, localNow);
        QFETCH(qint64, stageBefore);
        QFETCH(QDateTime, expected);
        const QTimeZone calendar(zone);
        // The starting time must itself exist in the zone; only the due time is meant to fall in
        // the gap.
        QVERIFY(calendar.isValid() && localNow.isValid());
        const QDateTime now = localNow.toUTC();
        VocabularyCard card = cardAt(QStringLiteral("abide"), 0);
        card.reviewStage = stageBefore;
        const VocabularyCard reviewed = ReviewScheduler::review(card, ReviewRating::Remembered, now, calendar);
        QCOMPARE(reviewed.nextReviewAt, std::optional(expected));
        // The skipped hour moves the wall clock forward by exactly 3600 seconds, from 02:30 to
        // 03:30 for example.
        QCOMPARE(reviewed.nextReviewAt->toTimeZone(calendar).time(), localNow.time().addSecs(3600));
        // A new card is scheduled one day ahead, so only the rows whose review also gives one day
        // share the expected date.
        if (stageBefore == 0)
            QCOMPARE(ReviewScheduler::prepareNewCard(card, now, calendar).nextReviewAt, std::optional(expected));
        if (zone == "Europe/Berlin") // the process's own zone is the default calendar
            QCOMPARE(ReviewScheduler::review(card, ReviewRating::Remembered, now).nextReviewAt, reviewed.nextReviewAt);
    }

    // Preparing a card discards any review state it arrives with: stage 4 becomes 0 and the last
    // review is cleared. The first date is the next calendar day at the same time, here across the
    // spring change and in the default calendar.
    void prepareNewCard()
    {
        VocabularyCard card = cardAt(QStringLiteral("abide"), 0);
        card.schemaVersion = 2;
        card.reviewStage = 4;
        card.lastReviewedAt = card.createdAt;
        const QDateTime now = berlinTime(3, 28, 12);
        const VocabularyCard prepared = ReviewScheduler::prepareNewCard(card, now);
        QCOMPARE(prepared.schemaVersion, 3);
        QCOMPARE(prepared.reviewStage, 0);
        QVERIFY(!prepared.lastReviewedAt);
        QCOMPARE(prepared.nextReviewAt, std::optional(berlinTime(3, 29, 12)));
        // Unlike review, preparing leaves updatedAt as it was.
        QCOMPARE(prepared.updatedAt, card.updatedAt);
    }

    void isDue_data()
    {
        QTest::addColumn<int>("nextOffset"); // seconds from now; 999 = absent
        QTest::addColumn<bool>("reviewed");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("due");
        QTest::newRow("overdue") << -60 << true << false << true;
        // The boundary is inclusive: a card is due from the exact second of its next date.
        QTest::newRow("due this instant") << 0 << true << false << true;
        QTest::newRow("due in a minute") << 60 << true << false << false;
        QTest::newRow("never scheduled, never reviewed") << 999 << false << false << true;
        // A missing next date makes a card due only if it has never been reviewed.
        QTest::newRow("reviewed without a next date") << 999 << true << false << false;
        QTest::newRow("deleted and overdue") << -60 << true << true << false;
        QTest::newRow("deleted and never scheduled") << 999 << false << true << false;
    }
    void isDue()
    {
        QFETCH(int, nextOffset);
        QFETCH(bool, reviewed);
        QFETCH(bool, deleted);
        QFETCH(bool, due);
        const QDateTime now = berlinTime(5, 1, 9);
        VocabularyCard card = cardAt(QStringLiteral("abide"), 0);
        if (nextOffset != 999)
            card.nextReviewAt = now.addSecs(nextOffset);
        if (reviewed)
            card.lastReviewedAt = now.addDays(-3);
        if (deleted)
            card.deletedAt = now.addDays(-1);
        QCOMPARE(ReviewScheduler::isDue(card, now), due);
        // The same card passed twice counts twice, so the count does not merge entries by id.
        QCOMPARE(ReviewScheduler::eligibleCount({card, card}, now), due ? 2 : 0);
        QCOMPARE(ReviewScheduler::sessionCards({card}, now, 10).size(), due ? 1 : 0);
    }

    // Due cards come first, earliest next date leading and creation time settling ties, so due-a
    // (40) precedes due-b (50). New cards follow, oldest first: new19 was created at 810 and new00
    // at 1000. The scattered insert positions keep the input order from passing as the sorted one.
    void queueOrder()
    {
        const QDateTime now = berlinTime(5, 1, 9);
        QList<VocabularyCard> cards;
        for (int i = 0; i < 20; ++i)
            cards.append(cardAt(QStringLiteral("new%1").arg(i, 2, 10, QChar(u'0')), 1000 - i * 10));
        cards.insert(3, dueAt(QStringLiteral("due-b"), 50, now.addDays(-2)));
        cards.insert(7, dueAt(QStringLiteral("due-a"), 40, now.addDays(-2)));
        cards.insert(9, dueAt(QStringLiteral("due-oldest"), 900, now.addDays(-9)));
        cards.insert(0, dueAt(QStringLiteral("due-now"), 10, now));
        // One second past now is enough to keep a card out.
        cards.append(dueAt(QStringLiteral("future"), 0, now.addSecs(1)));
        VocabularyCard deleted = dueAt(QStringLiteral("deleted"), 0, now.addDays(-30));
        deleted.deletedAt = now;
        cards.append(deleted);

        QCOMPARE(texts(ReviewScheduler::sessionCards(cards, now, 10)),
            (QStringList {QStringLiteral("due-oldest"), QStringLiteral("due-a"), QStringLiteral("due-b"),
                QStringLiteral("due-now"), QStringLiteral("new19"), QStringLiteral("new18"), QStringLiteral("new17"),
                QStringLiteral("new16"), QStringLiteral("new15"), QStringLiteral("new14")}));
        QVERIFY(ReviewScheduler::sessionCards(cards, now, 0).isEmpty());
        QVERIFY(ReviewScheduler::sessionCards(cards, now, -1).isEmpty());
        // Twenty new and four due cards remain; the future and deleted ones are left out even when
        // the limit has room.
        QCOMPARE(ReviewScheduler::sessionCards(cards, now, 100).size(), 24);
        QCOMPARE(ReviewScheduler::eligibleCount(cards, now), 24);
    }

    void queueTieBreaks()
    {
        const QDateTime now = berlinTime(5, 1, 9);
        // Never-scheduled cards created together: by the id's upper-case text.
        VocabularyCard low = cardAt(QStringLiteral("low"), 0);
        low.id = QUuid::fromString(QStringLiteral("0a000000-0000-4000-8000-000000000000"));
        VocabularyCard high = cardAt(QStringLiteral("high"), 0);
        high.id = QUuid::fromString(QStringLiteral("f0000000-0000-4000-8000-000000000000"));
        VocabularyCard digit = cardAt(QStringLiteral("digit"), 0);
        digit.id = QUuid::fromString(QStringLiteral("09000000-0000-4000-8000-000000000000"));
        // Overdue cards equal in both keys keep their list order.
        const VocabularyCard first = dueAt(QStringLiteral("first"), 5, now.addDays(-1));
        const VocabularyCard second = dueAt(QStringLiteral("second"), 5, now.addDays(-1));
        // second precedes first because the input has them that way round, so the sort must be
        // stable. The ids then give 09, 0A, F0, with digits before letters.
        QCOMPARE(texts(ReviewScheduler::sessionCards({high, second, low, first, digit}, now, 10)),
            (QStringList {QStringLiteral("second"), QStringLiteral("first"), QStringLiteral("digit"),
                QStringLiteral("low"), QStringLiteral("high")}));
    }

    // Again puts a card at the end of the queue once. The second Again for "a" does not requeue
    // it, so four answers finish the session with three cards completed and an again count of one.
    void sessionShowsAgainOnceMore()
    {
        const QDateTime now = berlinTime(5, 1, 9);
        const QList<VocabularyCard> cards {
            cardAt(QStringLiteral("a"), 0), cardAt(QStringLiteral("b"), 1), cardAt(QStringLiteral("c"), 2)};
        ReviewSession session(cards);
        QCOMPARE(session.totalCount(), 3);
        QStringList shown;
        const QList<ReviewRating> answers {
            ReviewRating::Again, ReviewRating::Remembered, ReviewRating::Remembered, ReviewRating::Again};
        for (ReviewRating rating : answers) {
            QVERIFY(!session.isComplete());
            shown.append(session.currentCard()->sourceText);
            QVERIFY(session.rateCurrent(rating, now, berlin));
        }
        QVERIFY(session.isComplete());
        QCOMPARE(
            shown, (QStringList {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}));
        QCOMPARE(session.completedCount(), 3);
        QCOMPARE(session.againCount(), 1);
        QCOMPARE(session.totalCount(), 3);
        QVERIFY(!session.currentCard());
        // An empty queue answers nothing and changes nothing.
        const ReviewSession before = session;
        QVERIFY(!session.rateCurrent(ReviewRating::Again, now, berlin));
        QVERIFY(session == before);
    }

    // The second rating starts from the rescheduled copy, not the card first passed in: stage 3
    // drops to 0, then rises to 1. Had the old copy been requeued, Remembered would have led to
    // stage 4.
    void againThenRemembered()
    {
        const QDateTime now = berlinTime(5, 1, 9);
        VocabularyCard card = cardAt(QStringLiteral("a"), 0);
        card.reviewStage = 3;
        ReviewSession session({card});
        const VocabularyCard first = *session.rateCurrent(ReviewRating::Again, now, berlin);
        QCOMPARE(first.reviewStage, 0);
        // The requeued copy carries the updated schedule.
        QCOMPARE(session.currentCard()->reviewStage, 0);
        QCOMPARE(session.currentCard()->nextReviewAt, first.nextReviewAt);
        const QDateTime later = now.addSecs(40);
        const VocabularyCard second = *session.rateCurrent(ReviewRating::Remembered, later, berlin);
        QCOMPARE(second.reviewStage, 1);
        // The day is counted from the second answer, 40 seconds after the first.
        QCOMPARE(second.nextReviewAt, std::optional(later.addDays(1)));
        QVERIFY(session.isComplete());
        QCOMPARE(session.completedCount(), 1);
        QCOMPARE(session.againCount(), 1);
        QCOMPARE(session.ratedCardIDs(), QSet<QUuid> {card.id});
        QCOMPARE(session.requeuedCardIDs(), QSet<QUuid> {card.id});
    }

    void ratingText()
    {
        QCOMPARE(reviewRatingText(ReviewRating::Again), QStringLiteral("again"));
        QCOMPARE(reviewRatingFromText(QStringLiteral("remembered")), std::optional(ReviewRating::Remembered));
        // Parsing is case-sensitive, and unknown text gives an empty result instead of a default
        // rating.
        QVERIFY(!reviewRatingFromText(QStringLiteral("Again")));
        QCOMPARE(ReviewScheduler::intervalsInDays(), (QList<int> {1, 3, 7, 14, 30, 60}));
    }
};

// Provides a main with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ReviewSchedulerTest)
#include "tst_reviewscheduler.moc"
