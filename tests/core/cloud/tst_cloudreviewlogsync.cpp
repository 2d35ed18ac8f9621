/*
 * Checks that review logs kept on several machines merge through a WebDAV server, survive losing
 * the server's files and skip malformed records. Each LogMachine pairs an in-memory log with its
 * own folder, database connection and sync object, and machines meet only through a shared
 * account. Tests add answers, run passes one at a time and compare the logs, so the order of the
 * passes decides which entries a machine can have seen.
 */
#include "WebDavServerTest.h"

#include "cloud/CloudReviewLogSync.h"
#include "cloud/webdav/WebDavDatabase.h"
#include "cloud/webdav/WebDavLayout.h"
#include "support/AwaitTask.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kelvark;
using namespace kelvark::test;

namespace {

const QDateTime base(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC);

// One machine: its own data folder, connection and review log sync.
struct LogMachine {
    QTemporaryDir folder;
    // Declared before sync, which holds a plain pointer to it; members are destroyed in reverse
    // order, so the sync goes first.
    std::unique_ptr<WebDavDatabase> database;
    std::unique_ptr<CloudReviewLogSync> sync;
    QList<ReviewLogEntry> log;
    // False makes the writer in pass() report a failed save and leave log as it was.
    bool writeSucceeds = true;

    LogMachine(QNetworkAccessManager *network, const WebDavAccount &account)
        : database(std::make_unique<WebDavDatabase>(network, account))
    {
        reopen();
    }
    // Stands for a program restart: a new sync object on the same folder, so what it knows of
    // earlier passes has to come from there. The log and the database connection are kept. The
    // short retry delays must be set again, as they belong to the replaced object.
    void reopen()
    {
        sync = std::make_unique<CloudReviewLogSync>(folder.path(), database.get());
        sync->setRetryDelays(
            {std::chrono::milliseconds(5), std::chrono::milliseconds(5), std::chrono::milliseconds(5)});
    }
    // Each call makes an entry for a new random card, timed in minutes after base: answer(100) is
    // 09:40 UTC.
    void answer(int minute, ReviewRating rating = ReviewRating::Remembered)
    {
        log.append(ReviewLogEntry::make(QUuid::createUuid(), rating, base.addSecs(60 * minute)));
    }
    // Runs one whole sync and returns when it has ended. The sync hands the merged log to the
    // writer, which replaces log only when saving is meant to succeed, and the returned bool tells
    // the sync which it was.
    void pass()
    {
        const CloudReviewLogSync::LogWriter write = [this](const QList<ReviewLogEntry> &merged) -> QCoro::Task<bool> {
            if (writeSucceeds)
                log = merged;
            co_return writeSucceeds;
        };
        awaitTask(sync->sync(log, write, {}));
    }
};

// Drops order and duplicates, so tests that care about either also compare the lists or their
// sizes.
QSet<QUuid> ids(const QList<ReviewLogEntry> &log)
{
    QSet<QUuid> set;
    for (const ReviewLogEntry &entry : log)
        set.insert(entry.id);
    return set;
}

// Builds a record by hand so that it can be malformed: a null string or an invalid date leaves its
// field out altogether, while an empty but non-null string would still be stored.
CloudRecord rawRecord(const QString &name, const QString &cardId, const QString &rating, const QDateTime &at)
{
    CloudRecord record;
    record.recordType = CloudReviewLogSync::recordType;
    record.recordName = name;
    if (!cardId.isNull())
        record.fields.insert(QStringLiteral("cardId"), cardId);
    if (!rating.isNull())
        record.fields.insert(QStringLiteral("rating"), rating);
    if (at.isValid())
        record.fields.insert(QStringLiteral("reviewedAt"), at);
    return record;
}

QString upperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// The review log between machines through the real WebDAV servers of the fixture.
class TestCloudReviewLogSync : public WebDavServerTest
{
    Q_OBJECT
private Q_SLOTS:
    void logsOfTwoMachinesBecomeTheirUnion()
    {
        const WebDavAccount account = server().freshAccount();
        LogMachine a(&m_network, account), b(&m_network, account);
        for (int i = 0; i < 5; ++i)
            a.answer(i);
        for (int i = 0; i < 3; ++i)
            b.answer(100 + i, ReviewRating::Again);
        const QSet<QUuid> all = ids(a.log) | ids(b.log);

        a.pass();
        QCOMPARE(a.sync->lastUploadCount(), 5);
        b.pass();
        QCOMPARE(b.sync->lastUploadCount(), 3);
        QCOMPARE(ids(b.log), all);
        // The first pass of a ran before b had uploaded, so a needs a second one to receive b's
        // three entries.
        a.pass();
        QCOMPARE(ids(a.log), all);
        QCOMPARE(a.log, b.log); // the same entries in the same order

        // Nothing new: nothing goes up, and a restart changes nothing.
        a.reopen();
        a.pass();
        QCOMPARE(a.sync->lastUploadCount(), 0);
        QCOMPARE(ids(a.log), all);

        // A third machine starts with the whole log.
        LogMachine c(&m_network, account);
        // Starting from an empty log and folder, c must receive all eight entries and must not
        // upload them back.
        c.pass();
        QCOMPARE(c.log, a.log);
        QCOMPARE(c.sync->lastUploadCount(), 0);
    }

    void recordsThatAreNotEntriesAreSkipped()
    {
        const WebDavAccount account = server().freshAccount();
        LogMachine a(&m_network, account);
        a.answer(1);
        a.pass();

        const QString card = upperUuid();
        const QString goodName = upperUuid();
        // Only the first of these seven is a valid entry; each of the others breaks one rule,
        // which gives the six skipped records expected below.
        const QList<CloudRecord> records {
            rawRecord(goodName, card, QStringLiteral("again"), base),
            rawRecord(upperUuid(), card, QStringLiteral("maybe"), base), // unknown rating
            rawRecord(upperUuid(), QStringLiteral("../../etc"), QStringLiteral("again"), base), // not a card id
            rawRecord(upperUuid().toLower(), card, QStringLiteral("again"), base), // another spelling of a name
            rawRecord(QStringLiteral("not-a-uuid"), card, QStringLiteral("again"), base),
            rawRecord(upperUuid(), card, QString(), base), // a field missing
            rawRecord(upperUuid(), card, QStringLiteral("again"), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC)),
        };
        // Writes through a plain database, since the records have to reach the zone without
        // passing through the review log sync.
        WebDavDatabase other(&m_network, account);
        awaitTask(other.modifyRecords(CloudReviewLogSync::zoneName, {records}, {}, {}));

        LogMachine b(&m_network, account);
        b.pass();
        // One entry answered on a plus the one valid raw record.
        QCOMPARE(b.log.size(), 2);
        QCOMPARE(b.sync->lastSkippedRecords(), 6);
        QVERIFY(ids(b.log).contains(QUuid::fromString(goodName)));
        QVERIFY(ids(b.log).contains(a.log.first().id));
    }

    void serverThatLostTheLogGetsItBack()
    {
        const WebDavTestServer dav = server();
        const WebDavAccount account = dav.freshAccount();
        LogMachine a(&m_network, account);
        for (int i = 0; i < 4; ++i)
            a.answer(i);
        a.pass();

        // Every record file of the zone is lost on the server (another program removed them).
        int removed = 0;
        // Which buckets hold the four entries depends on their random ids, so every possible file
        // is tried and only successful deletions are counted.
        for (int bucket = 0; bucket < webdav::bucketCount; ++bucket) {
            const int status = rawRequest(m_network, dav, "DELETE",
                account.folder + QStringLiteral("/Kelvark/") + CloudReviewLogSync::zoneName + QLatin1Char('/')
                    + webdav::bucketFileName(bucket));
            if (status >= 200 && status < 300)
                ++removed;
        }
        // Without this, a wrong path would delete nothing and the rest would pass with the
        // server's log intact.
        QVERIFY(removed >= 1);

        // The folder of a still dates from the pass that uploaded the first four entries. They
        // have to go up again along with this new one, or the fresh machine b would end with fewer
        // than five.
        a.answer(10);
        a.pass();
        LogMachine b(&m_network, account);
        b.pass();
        QCOMPARE(ids(b.log), ids(a.log));
        QCOMPARE(b.log.size(), 5);
    }

    void stateMovesOnOnlyOnceTheLogIsSaved()
    {
        const WebDavAccount account = server().freshAccount();
        LogMachine a(&m_network, account), b(&m_network, account);
        a.answer(1);
        a.answer(2);
        a.pass();

        b.writeSucceeds = false;
        b.pass();
        QVERIFY(b.log.isEmpty());
        // Had the change token been kept after the failed save, the next pass would ask only for
        // later changes and the two entries would never reach b.
        QVERIFY(!b.sync->metadata().changeTokenData);
        b.reopen();
        b.writeSucceeds = true;
        b.pass(); // fetches the same entries again
        QCOMPARE(ids(b.log), ids(a.log));
        QVERIFY(b.sync->metadata().changeTokenData);
    }

    void stateFileRoundTrips()
    {
        CloudReviewLogSync::Metadata metadata;
        // The explicit length keeps the zero byte and what follows: five letters plus two bytes
        // make 7. The byte 0xff is never valid UTF-8, so the token survives only if it is encoded
        // as binary data.
        metadata.changeTokenData = QByteArray("token\x00\xff", 7);
        metadata.uploadedIds = {upperUuid(), upperUuid()};
        const auto decoded = CloudReviewLogSync::decodeMetadata(CloudReviewLogSync::encodeMetadata(metadata));
        QVERIFY(decoded);
        QCOMPARE(decoded->changeTokenData, metadata.changeTokenData);
        QCOMPARE(decoded->uploadedIds, metadata.uploadedIds);
        // A string where the id list belongs, and below it an array as the top level, must be
        // refused outright rather than read as empty metadata.
        QVERIFY(!CloudReviewLogSync::decodeMetadata(R"({"uploadedIds": "x"})"));
        QVERIFY(!CloudReviewLogSync::decodeMetadata("[]"));
    }
};

// Runs on a QCoreApplication, which supplies the event loop the network needs without requiring a
// display.
QTEST_GUILESS_MAIN(TestCloudReviewLogSync)
#include "tst_cloudreviewlogsync.moc"
