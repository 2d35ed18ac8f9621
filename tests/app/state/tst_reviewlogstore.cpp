#include "library/ReviewLogFile.h"
#include "library/ReviewLogMerge.h"
#include "state/ReviewLogStore.h"
#include "support/AwaitTask.h"

#include <QFile>
#include <QPromise>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace kelvark;
using kelvark::test::awaitTask;

namespace {

const QDateTime start = QDateTime::fromString(QStringLiteral("2026-03-20T08:00:00Z"), Qt::ISODate);
const QUuid card = QUuid::fromString(QStringLiteral("{6f1c2a3e-0b5d-4c8e-9a7f-1d2e3f405162}"));

ReviewLogEntry answerAt(int seconds)
{
    return ReviewLogEntry::make(card, ReviewRating::Remembered, start.addSecs(seconds));
}

} // namespace

// The review log of a data folder as the program keeps it: read and written on workers.
class ReviewLogStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Answers are added in the log's order (time, then id) whether they come after every
    // entry or not, once each; the file holds the log as read back.
    void answersKeepTheLogsOrder_data()
    {
        QTest::addColumn<QList<int>>("answeredAt");
        QTest::addColumn<QList<int>>("stored");
        QTest::newRow("each later than the last") << QList<int> {0, 10, 20} << QList<int> {0, 10, 20};
        QTest::newRow("an earlier one sorts into place") << QList<int> {0, 20, 10} << QList<int> {0, 10, 20};
        QTest::newRow("one at the same time as the last") << QList<int> {0, 10, 10} << QList<int> {0, 10, 10};
        QTest::newRow("later ones after an earlier one")
            << QList<int> {0, 10, 5, 20, 30} << QList<int> {0, 5, 10, 20, 30};
    }
    void answersKeepTheLogsOrder()
    {
        QFETCH(QList<int>, answeredAt);
        QFETCH(QList<int>, stored);
        QTemporaryDir folder;
        QList<ReviewLogEntry> given;
        {
            ReviewLogStore log(folder.path());
            for (int seconds : answeredAt) {
                given.append(answerAt(seconds));
                log.append(given.constLast());
            }
            // The same answer again is not a second one.
            log.append(given.constLast());
            QVERIFY(log.waitForWrites());
            QList<int> times;
            for (const ReviewLogEntry &entry : log.entries())
                times.append(int(start.secsTo(entry.reviewedAt)));
            QCOMPARE(times, stored);
            for (qsizetype i = 1; i < log.entries().size(); ++i) {
                const ReviewLogEntry &a = log.entries().at(i - 1);
                const ReviewLogEntry &b = log.entries().at(i);
                QVERIFY(a.reviewedAt < b.reviewedAt || (a.reviewedAt == b.reviewedAt && a.id < b.id));
            }
        }
        QFile file(QDir(folder.path()).filePath(ReviewLogFile::fileName));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<QList<ReviewLogEntry>> read = ReviewLogFile::decode(file.readAll());
        QVERIFY(read);
        QCOMPARE(*read, ReviewLogStore(folder.path()).entries());
        QCOMPARE(read->size(), stored.size());
    }

    // An answer given while a large log is still being read waits for nothing: it joins the
    // log as read, in its place, and is written with it; quitting first still keeps it.
    void anAnswerWhileTheLogIsReadJoinsIt_data()
    {
        QTest::addColumn<bool>("quitFirst");
        QTest::newRow("read, then written") << false;
        QTest::newRow("quit before the read ends") << true;
    }
    void anAnswerWhileTheLogIsReadJoinsIt()
    {
        QFETCH(bool, quitFirst);
        QTemporaryDir folder;
        ReviewLogFile(folder.path()).save({answerAt(0), answerAt(20)});
        QPromise<void> gate;
        gate.start();
        {
            ReviewLogStore log(folder.path(), gate.future());
            log.append(answerAt(10));
            log.append(answerAt(30));
            QVERIFY(!log.isLoaded());
            if (quitFirst)
                gate.finish(); // the store goes at once: its end waits for the read and the write
            else {
                gate.finish();
                awaitTask(log.untilLoaded());
                QList<int> times;
                for (const ReviewLogEntry &entry : log.entries())
                    times.append(int(start.secsTo(entry.reviewedAt)));
                QCOMPARE(times, (QList<int> {0, 10, 20, 30}));
            }
        }
        QCOMPARE(ReviewLogStore(folder.path()).entries().size(), 4);
    }

    // An answer whose id the log holds already, however it came there, changes nothing: no
    // entry, no change reported, nothing more to send, the file as it was. A new answer
    // is still taken afterwards.
    void aKnownIdIsRefused_data()
    {
        QTest::addColumn<QString>("cameBy");
        QTest::addColumn<int>("againAt"); // the known answer's time again: 50
        QTest::newRow("read from the file, again later") << "file" << 200;
        QTest::newRow("given while the file was read, again later") << "while read" << 200;
        QTest::newRow("given, the same answer again") << "given" << 50;
        QTest::newRow("given, again earlier than every entry") << "given" << -10;
        QTest::newRow("brought by a sync, again later") << "sync" << 200;
        QTest::newRow("brought by a sync, the same answer again") << "sync" << 50;
        QTest::newRow("twice in a list from a sync, again later") << "sync twice" << 200;
    }
    void aKnownIdIsRefused()
    {
        QFETCH(QString, cameBy);
        QFETCH(int, againAt);
        QTemporaryDir folder;
        const ReviewLogEntry known = answerAt(50);
        QList<ReviewLogEntry> onDisk {answerAt(0), answerAt(100)};
        if (cameBy == QLatin1String("file"))
            onDisk.insert(1, known);
        ReviewLogFile(folder.path()).save(onDisk);
        QPromise<void> gate;
        gate.start();
        ReviewLogStore log(folder.path(), gate.future());
        if (cameBy == QLatin1String("while read"))
            log.append(known);
        gate.finish();
        awaitTask(log.untilLoaded());
        if (cameBy == QLatin1String("given"))
            log.append(known);
        if (cameBy == QLatin1String("sync"))
            QVERIFY(awaitTask(log.replaceWithSyncedEntries(mergeReviewLogs(log.currentEntries(), {known}))));
        if (cameBy == QLatin1String("sync twice")) {
            ReviewLogEntry later = known;
            later.reviewedAt = known.reviewedAt.addSecs(300);
            QVERIFY(awaitTask(log.replaceWithSyncedEntries(log.currentEntries() + QList {later, known})));
        }
        QVERIFY(log.waitForWrites());
        const QList<ReviewLogEntry> before = log.entries();
        QCOMPARE(
            std::count_if(before.cbegin(), before.cend(), [&](const ReviewLogEntry &e) { return e.id == known.id; }),
            1);
        log.noteSent(before);
        QSignalSpy changes(&log, &ReviewLogStore::entriesChanged);

        ReviewLogEntry again = known;
        again.reviewedAt = start.addSecs(againAt);
        log.append(again);
        QVERIFY(log.waitForWrites());
        QCOMPARE(log.entries(), before);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(log.unsentCount(), std::optional<qsizetype>(0));
        QCOMPARE(ReviewLogStore(folder.path()).entries(), before);

        log.append(answerAt(400));
        QCOMPARE(log.entries().size(), before.size() + 1);
        QCOMPARE(log.unsentCount(), std::optional<qsizetype>(1));
        QVERIFY(log.waitForWrites());
    }

    // A sync's list that no longer holds an answer (a full log lets its oldest go) leaves
    // no trace of it: the same id given again is a new answer.
    void anIdASyncLetGoIsTakenAgain()
    {
        QTemporaryDir folder;
        const ReviewLogEntry oldest = answerAt(0);
        const QList<ReviewLogEntry> kept {answerAt(100), answerAt(200)};
        ReviewLogFile(folder.path()).save(QList {oldest} + kept);
        ReviewLogStore log(folder.path());
        QVERIFY(awaitTask(log.replaceWithSyncedEntries(kept + QList {answerAt(250)})));
        QCOMPARE(log.entries().size(), 3);
        ReviewLogEntry again = oldest;
        again.reviewedAt = start.addSecs(300);
        log.append(again);
        QCOMPARE(log.entries().size(), 4);
        QCOMPARE(log.entries().constLast(), again);
        QVERIFY(log.waitForWrites());
    }

    // The count of answers the server has not been sent follows the answers and what the
    // sync reports; it is unknown after a start and after a change of server.
    void answersNotYetSent_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("expected"); // -1: not known
        QTest::newRow("after a start") << QStringList {"answer"} << -1;
        QTest::newRow("all on the server") << QStringList {"answer", "answer", "all sent"} << 0;
        QTest::newRow("an answer after that") << QStringList {"answer", "all sent", "answer"} << 1;
        QTest::newRow("answered while a pass ran")
            << QStringList {"answer", "all sent", "answer", "pass takes the log", "answer", "pass ends"} << 1;
        QTest::newRow("the server holds part of a log just read")
            << QStringList {"answer", "answer", "pass takes the log", "answer", "pass ends"} << 1;
        QTest::newRow("another server") << QStringList {"answer", "all sent", "another server"} << -1;
    }
    void answersNotYetSent()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, expected);
        QTemporaryDir folder;
        ReviewLogStore log(folder.path());
        awaitTask(log.untilLoaded());
        QVERIFY(log.isLoaded());
        QList<ReviewLogEntry> taken;
        int seconds = 0;
        for (const QString &step : steps) {
            if (step == QLatin1String("answer"))
                log.append(answerAt(seconds += 10));
            else if (step == QLatin1String("all sent"))
                log.noteSent(log.currentEntries());
            else if (step == QLatin1String("pass takes the log"))
                taken = log.currentEntries();
            else if (step == QLatin1String("pass ends"))
                log.noteSent(taken);
            else if (step == QLatin1String("another server"))
                log.forgetSent();
        }
        const std::optional<qsizetype> unsent = log.unsentCount();
        QCOMPARE(unsent ? int(*unsent) : -1, expected);
        QVERIFY(log.waitForWrites());
    }
};

QTEST_GUILESS_MAIN(ReviewLogStoreTest)
#include "tst_reviewlogstore.moc"
