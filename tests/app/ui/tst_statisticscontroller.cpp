/*
 * Checks the study statistics end to end: cards and review answers go into files in a temporary
 * folder, the stores read them, and the controller turns them into stage bars, a forecast, a heat
 * map and streak texts. The clock is a fixed instant and the time zone is passed in, so the
 * expected numbers do not depend on the day or machine of the run. Tests that need a filled
 * library call open() first, then build a controller over the two stores and show it, because
 * figures are worked out on show. The last tests cover the log itself: answers given in a review
 * session reach it, and a failed write is reported without losing entries.
 */
#include "CardFixtures.h"
#include "controllers/ReviewController.h"
#include "controllers/StatisticsController.h"
#include "library/CardFileStorage.h"
#include "library/ReviewLogFile.h"
#include "state/CardStore.h"
#include "state/LibraryLoading.h"
#include "state/ReviewLogStore.h"
#include "support/AwaitTask.h"

#include <QDir>
#include <QPromise>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvark;
using kelvark::test::makeCard;

namespace {

// 08:00 in Shanghai on Friday 20 March 2026.
const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-20T00:00:00Z"), Qt::ISODate);
// Eight hours ahead of UTC, so an answer given at 23:00Z already belongs to the next local day.
const QTimeZone shanghai("Asia/Shanghai");

// Stage and due date are set over the fixture's JSON. A negative dueInDays makes an overdue card,
// nullopt leaves the fixture's own due date, and reviewed = false leaves the last review unset,
// which is what tells a new card from a relearned one at stage 0.
VocabularyCard card(const QString &headword, int stage, std::optional<int> dueInDays, bool reviewed = true)
{
    VocabularyCard c = VocabularyCard::fromJson(makeCard(headword));
    c.reviewStage = stage;
    if (reviewed)
        c.lastReviewedAt = now.addDays(-1);
    if (dueInDays)
        c.nextReviewAt = now.addDays(*dueInDays);
    return c;
}

QVariantMap at(const QVariantList &list, qsizetype index)
{
    // An index past the end gives an empty map, so a list that is too short fails the comparison
    // instead of crashing the run.
    return list.value(index).toMap();
}

} // namespace

// The figures the view shows, over a real card store and review log in a temporary folder.
class StatisticsControllerTest : public QObject
{
    Q_OBJECT

private:
    // Declared before the stores, so it is destroyed after them and the files outlive their users.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<CardStore> m_store;
    std::unique_ptr<ReviewLogStore> m_log;

    // Fills a fresh folder and opens both stores on it. The log is saved before its store is
    // built, since the store reads the file when it loads, and the wait at the end means tests
    // start with the entries in place. An empty log writes no file at all.
    void open(const QList<VocabularyCard> &cards, const QList<ReviewLogEntry> &log)
    {
        m_folder = std::make_unique<QTemporaryDir>();
        if (!log.isEmpty())
            ReviewLogFile(m_folder->path()).save(log);
        m_store = std::make_unique<CardStore>(m_folder->path());
        m_store->persist(cards, false);
        m_log = std::make_unique<ReviewLogStore>(m_folder->path());
        kelvark::test::awaitTask(m_log->untilLoaded());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A process zone other than Shanghai's exposes day counts that use the system zone instead
        // of the one handed to the controller.
        qputenv("TZ", "UTC");
    }

    void figuresOfAFixtureLibraryAndLog()
    {
        const QUuid someCard = QUuid::createUuid();
        // In local time these instants are 1 March 10:00, 18 March 10:00 and 23:59, and 20 March
        // 07:00 and 07:30. Nothing falls on 19 March, which the streak and heat map checks below
        // rely on.
        QList<ReviewLogEntry> log;
        // Answers on 18, 19 and 20 March (local), two today; one on 1 March.
        for (const char *when : {"2026-03-01T02:00:00Z", "2026-03-18T02:00:00Z", "2026-03-18T15:59:00Z",
                 "2026-03-19T23:00:00Z", "2026-03-19T23:30:00Z"})
            log.append(ReviewLogEntry::make(
                someCard, ReviewRating::Remembered, QDateTime::fromString(QString::fromLatin1(when), Qt::ISODate)));
        open({card(QStringLiteral("new"), 0, std::nullopt, false), card(QStringLiteral("again"), 0, -2),
                 card(QStringLiteral("one"), 1, 1), card(QStringLiteral("six"), 6, 2),
                 card(QStringLiteral("six b"), 6, 40)},
            log);
        StatisticsController statistics(
            m_store.get(), m_log.get(), [] { return now; }, shanghai);
        statistics.show();

        QCOMPARE(statistics.activeCount(), 5);
        QStringList stageTexts;
        for (const QVariant &stage : statistics.stages())
            stageTexts.append(stage.toMap().value("label").toString() + u'=' + stage.toMap().value("count").toString());
        // Stage 0 is split in two by whether the card was ever reviewed: "new" was not, "again"
        // was. Stage 1 lands in the 1-day bar and both stage 6 cards in the 60-day bar.
        QCOMPARE(stageTexts.join(u' '), QStringLiteral("未复习=1 重学=1 1 天=1 3 天=0 7 天=0 14 天=0 30 天=0 60 天=2"));
        // The fraction is measured against the fullest bar, not the total: 2 of 2 gives 1.0, where
        // 2 of 5 cards would give 0.4.
        QCOMPARE(at(statistics.stages(), 7).value("fraction").toDouble(), 1.0);

        QCOMPARE(statistics.forecast().size(), 30);
        QCOMPARE(at(statistics.forecast(), 0).value("label").toString(), QStringLiteral("今天"));
        QCOMPARE(at(statistics.forecast(), 0).value("count").toInt(), 2); // new and overdue
        QCOMPARE(at(statistics.forecast(), 1).value("label").toString(), QStringLiteral("明天"));
        QCOMPARE(at(statistics.forecast(), 2).value("label").toString(), QStringLiteral("3/22"));
        // 2 for today, 1 for tomorrow and 1 for 22 March. The fifth card is due in 40 days, beyond
        // the 30 days covered.
        QCOMPARE(statistics.forecastTotal(), 4);

        const QVariantList heat = statistics.heatMap();
        QCOMPARE(heat.size(), 90);
        // 21 December 2025 (a Sunday) to 20 March 2026 (a Friday): weeks as columns, Monday first.
        QCOMPARE(at(heat, 0).value("date").toString(), QStringLiteral("2025-12-21"));
        // Rows count from Monday as 0, so Sunday is 6 and the Friday at the end is 4. The first
        // Sunday therefore sits alone in column 0.
        QCOMPARE(at(heat, 0).value("row").toInt(), 6);
        QCOMPARE(at(heat, 0).value("column").toInt(), 0);
        QCOMPARE(at(heat, 89).value("row").toInt(), 4);
        QCOMPARE(statistics.heatMapColumns(), at(heat, 89).value("column").toInt() + 1);
        QCOMPARE(at(heat, 89).value("count").toInt(), 2);
        QCOMPARE(at(heat, 89).value("level").toInt(), 4);
        QCOMPARE(at(heat, 88).value("level").toInt(), 0); // 19 March local: no answer
        QCOMPARE(at(heat, 87).value("count").toInt(), 2); // 18 March local, late evening included
        QCOMPARE(at(heat, 87).value("label").toString(), QStringLiteral("3月18日 · 复习 2 次"));
        QStringList months;
        for (const QVariant &month : statistics.heatMapMonths())
            months.append(month.toMap().value("label").toString());
        QCOMPARE(months, (QStringList {"12月", "1月", "2月", "3月"}));
        QCOMPARE(statistics.recentReviewCount(), 5);
        QCOMPARE(statistics.todayCount(), 2);
        // The empty 19 March cuts the run before today, and 18 March and 1 March stand alone too,
        // so the longest streak is also 1.
        QCOMPARE(statistics.currentStreak(), 1);
        QCOMPARE(statistics.longestStreak(), 1);
        QCOMPARE(statistics.streakText(), QStringLiteral("已连续 1 天"));
        QVERIFY(!statistics.isEmpty());
    }

    void streakText_data()
    {
        // Each instant is eight hours later in local time: 19 March 23:00Z counts as today, while
        // 19 March 01:00Z is still yesterday. A streak that ends yesterday stays alive until today
        // is over; one that ended on 10 March is broken.
        QTest::addColumn<QStringList>("answers"); // UTC instants
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QStringList {} << "还没有复习记录";
        QTest::newRow("today") << QStringList {"2026-03-19T23:00:00Z"} << "已连续 1 天";
        QTest::newRow("up to yesterday") << QStringList {"2026-03-18T01:00:00Z", "2026-03-19T01:00:00Z"}
                                         << "已连续 2 天 · 今天复习即可延续";
        QTest::newRow("broken") << QStringList {"2026-03-10T01:00:00Z"} << "今天复习一次，开始新的连续记录";
    }

    void streakText()
    {
        QFETCH(QStringList, answers);
        QFETCH(QString, expected);
        QList<ReviewLogEntry> log;
        for (const QString &answer : answers)
            log.append(ReviewLogEntry::make(
                QUuid::createUuid(), ReviewRating::Again, QDateTime::fromString(answer, Qt::ISODate)));
        open({}, log);
        StatisticsController statistics(
            m_store.get(), m_log.get(), [] { return now; }, shanghai);
        statistics.show();
        QCOMPARE(statistics.streakText(), expected);
        // There are no cards here, so a single logged answer is enough for the view not to count
        // as empty.
        QCOMPARE(statistics.isEmpty(), answers.isEmpty());
    }

    // Shown while the library file is still being read: the view says so instead of
    // "nothing yet", and the figures come once the cards have arrived.
    void figuresWaitForTheLibraryBeingRead()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        CardFileStorage(m_folder->path()).save({card(QStringLiteral("a"), 2, 3), card(QStringLiteral("b"), 0, 0)});
        // Holds back the reading of the library until the test finishes the promise, which makes
        // the loading state last as long as needed.
        QPromise<void> gate;
        gate.start();
        m_store = std::make_unique<CardStore>(std::make_shared<LibraryLoading>(m_folder->path(), gate.future()));
        m_log = std::make_unique<ReviewLogStore>(m_folder->path());
        StatisticsController statistics(
            m_store.get(), m_log.get(), [] { return now; }, shanghai);
        statistics.show();
        QCOMPARE(statistics.loadingText(), QStringLiteral("正在载入生词本…"));
        QVERIFY(!m_store->isLoaded());

        gate.finish();
        // The cards arrive through the event loop after the gate opens, so this has to poll.
        QTRY_COMPARE(statistics.loadingText(), QString());
        QCOMPARE(statistics.activeCount(), 2);
        QVERIFY(!statistics.isEmpty());
    }

    void figuresFollowChangesOnlyWhileShown()
    {
        open({card(QStringLiteral("a"), 2, 3)}, {});
        StatisticsController statistics(
            m_store.get(), m_log.get(), [] { return now; }, shanghai);
        // The signal count stands for the number of recalculations: none while hidden, one on
        // show, one for a log entry while shown, none after close.
        QSignalSpy changed(&statistics, &StatisticsController::statisticsChanged);
        m_store->persist({card(QStringLiteral("a"), 2, 3), card(QStringLiteral("b"), 0, 0)}, false);
        QCOMPARE(changed.size(), 0); // hidden: nothing worked out
        statistics.show();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(statistics.activeCount(), 2);
        m_log->append(ReviewLogEntry::make(QUuid::createUuid(), ReviewRating::Remembered, now));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(statistics.todayCount(), 1);
        statistics.close();
        m_log->append(ReviewLogEntry::make(QUuid::createUuid(), ReviewRating::Remembered, now));
        QCOMPARE(changed.size(), 2);
    }

    void everyAnswerIsLoggedAndKept()
    {
        // One due card is enough for two answers: answering "again" brings it back within the same
        // session.
        VocabularyCard due = card(QStringLiteral("due"), 3, -1);
        open({due}, {});
        ReviewController review(
            m_store.get(), [](const QString &) {}, [] { return now; });
        review.setReviewLog(m_log.get());
        review.startSession();
        review.reveal();
        review.answerAgain();
        review.reveal();
        review.answerRemembered();
        // Writes run in the background; the file is complete once this returns, and the new store
        // below reads it from disk.
        QVERIFY(m_log->waitForWrites());

        const QList<ReviewLogEntry> kept = ReviewLogStore(m_folder->path()).entries();
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept.at(0).cardId, due.id);
        QCOMPARE(kept.at(0).reviewedAt, now);
        QCOMPARE(kept.at(1).cardId, due.id);
        // Both answers carry the same time, so the ratings are accepted in either order.
        QCOMPARE(kept.at(0).rating == ReviewRating::Again || kept.at(1).rating == ReviewRating::Again, true);
        QCOMPARE(kept.at(0).rating == ReviewRating::Remembered || kept.at(1).rating == ReviewRating::Remembered, true);
        QVERIFY(kept.at(0).id != kept.at(1).id);
    }

    void unwritableLogIsSaidAndKeptInMemory()
    {
        // With an empty log no file exists yet, which leaves its path free for the folder made
        // next.
        open({}, {});
        // A folder where the log file would go: every write fails.
        QVERIFY(QDir().mkpath(m_log->filePath()));
        StatisticsController statistics(
            m_store.get(), m_log.get(), [] { return now; }, shanghai);
        QSignalSpy status(&statistics, &StatisticsController::logStatusChanged);
        m_log->append(ReviewLogEntry::make(QUuid::createUuid(), ReviewRating::Remembered, now));
        QVERIFY(!m_log->waitForWrites());
        QTRY_VERIFY(statistics.logStatus().startsWith(QStringLiteral("复习记录保存失败")));
        // The failed entry stays in memory, which is why the later successful write holds two
        // entries.
        QCOMPARE(m_log->entries().size(), 1);

        // Once the way is free, the next answer writes both.
        QVERIFY(QDir(m_log->filePath()).removeRecursively());
        m_log->append(ReviewLogEntry::make(QUuid::createUuid(), ReviewRating::Again, now));
        QVERIFY(m_log->waitForWrites());
        QTRY_VERIFY(statistics.logStatus().isEmpty());
        QCOMPARE(ReviewLogStore(m_folder->path()).entries().size(), 2);
    }
};

// Needs an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(StatisticsControllerTest)
#include "tst_statisticscontroller.moc"
