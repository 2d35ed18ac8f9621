/*
 * Runs WebDavDatabase against a WebDAV server supplied by the base class and checks zone setup,
 * change tokens, merging of competing writes, assets and error codes. Each test works on an
 * account from freshAccount, and several database objects on one account play the part of
 * different machines. A test calls accountStatus and then saveZone before it reads or writes
 * records, and often calls accountStatus again ahead of a later fetch. Where the real server
 * cannot be made to misbehave, a FaultProxy stands in front of it to fake replies, drop
 * connections, set limits or record requests.
 */
#include "FaultProxy.h"
#include "WebDavServerTest.h"

#include "cloud/webdav/WebDavDatabase.h"
#include "cloud/webdav/WebDavLayout.h"
#include "support/AwaitTask.h"

#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvark;
using kelvark::test::awaitTask;

namespace {

const QString zone = QStringLiteral("KelvarkCards");

CloudRecord textRecord(const QString &name, const QString &payload)
{
    CloudRecord record;
    record.recordType = QStringLiteral("VocabularyCard");
    record.recordName = name;
    record.fields.insert(QStringLiteral("payload"), payload);
    // A fixed UTC time, so that changesSinceATokenAreOnlyTheChangedBuckets can compare the date it
    // reads back exactly.
    record.fields.insert(QStringLiteral("updatedAt"), QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC));
    return record;
}

// Draws random upper-case UUIDs until one falls into the bucket, passing over the first skip hits.
// The && stops at a wrong bucket, so skip counts down on hits only: with skip = 1 the first hit
// sees 1 and is dropped, the second sees 0 and is returned. The bucket must be a number that
// bucketIndex can yield, or the loop never ends.
QString nameInBucket(int bucket, int skip = 0)
{
    for (;;) {
        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (webdav::bucketIndex(name) == bucket && skip-- == 0)
            return name;
    }
}

// Turns the outcome of a call into a number that QCOMPARE can check: the code of a thrown
// CloudError, or 0 when nothing was thrown. Other exceptions pass through to the test.
int codeOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const CloudError &error) {
        return error.code();
    }
    return 0;
}

} // namespace

class TestWebDavDatabase : public test::WebDavServerTest
{
    Q_OBJECT
private Q_SLOTS:
    void zoneSetupProbesConditionalWrites()
    {
        const auto dav = server();
        const WebDavAccount account = dav.freshAccount(QStringLiteral("probe/nested"));
        WebDavDatabase first(&m_network, account);
        QCOMPARE(awaitTask(first.accountStatus({})), CloudAccountStatus::Available);
        awaitTask(first.saveZone(zone, {}));
        // The expected value comes from the server's description, so the test fits servers that
        // honour conditional writes and servers that do not. An unset optional equals neither true
        // nor false, so a skipped probe fails here too.
        QCOMPARE(first.conditionalWritesEnforced(), std::optional<bool>(dav.enforcesConditionalWrites));
        // A second machine finds the zone and the same answer.
        WebDavDatabase second(&m_network, account);
        awaitTask(second.accountStatus({}));
        awaitTask(second.saveZone(zone, {}));
        QCOMPARE(second.conditionalWritesEnforced(), std::optional<bool>(dav.enforcesConditionalWrites));
        // No record has been saved yet, so whatever the setup itself leaves on the server must not
        // come back as a record.
        const auto changes = awaitTask(second.fetchZoneChanges(zone, std::nullopt, {}, {}));
        QVERIFY(changes.changedRecords.isEmpty());
    }

    void changesSinceATokenAreOnlyTheChangedBuckets()
    {
        const auto dav = server();
        const WebDavAccount account = dav.freshAccount();
        WebDavDatabase db(&m_network, account);
        awaitTask(db.accountStatus({}));
        awaitTask(db.saveZone(zone, {}));
        // b and c share bucket 2 while a is alone in bucket 1. A later write to b must therefore
        // bring back c as well, but not a.
        const QString a = nameInBucket(1), b = nameInBucket(2), c = nameInBucket(2, 1);
        awaitTask(db.fetchZoneChanges(zone, std::nullopt, {}, {}));
        // Two batches in one call: a and b in the first, c in the second. Bucket 2 is touched by
        // both, and the second must keep what the first put there.
        awaitTask(db.modifyRecords(zone, {{textRecord(a, "A1"), textRecord(b, "B1")}, {textRecord(c, "C1")}}, {}, {}));

        awaitTask(db.accountStatus({}));
        // Naming payload as the desired key leaves updatedAt out. The later fetch that passes {}
        // here gets both fields back.
        const auto all = awaitTask(db.fetchZoneChanges(zone, std::nullopt, {QStringLiteral("payload")}, {}));
        QCOMPARE(all.changedRecords.size(), 3);
        for (const CloudRecord &record : all.changedRecords) {
            QCOMPARE(record.fields.size(), 1); // only the desired key
            QCOMPARE(record.recordType, QStringLiteral("VocabularyCard"));
        }
        QVERIFY(all.changeToken);

        awaitTask(db.accountStatus({}));
        // The count runs on over the life of the object, so the test compares differences. It is
        // taken after accountStatus to keep that call's requests out of the sum.
        const int before = db.requestCount();
        const auto none = awaitTask(db.fetchZoneChanges(zone, all.changeToken, {}, {}));
        QVERIFY(none.changedRecords.isEmpty());
        QCOMPARE(db.requestCount() - before, 1); // one listing

        // Our own write is not reported back as a change (where the server names the ETag
        // it gave the write); another machine's write is.
        awaitTask(db.modifyRecords(zone, {{textRecord(a, "A2")}}, {}, {}));
        awaitTask(db.accountStatus({}));
        const int beforeOwn = db.requestCount();
        const auto own = awaitTask(db.fetchZoneChanges(zone, none.changeToken, {}, {}));
        // Both limits allow for a server that does not name the ETag: the listing then shows
        // bucket 1 as changed, and reading it is a second request that returns its one record, a.
        QVERIFY(own.changedRecords.size() <= 1);
        QVERIFY(db.requestCount() - beforeOwn <= 2);
        WebDavDatabase other(&m_network, account);
        awaitTask(other.accountStatus({}));
        awaitTask(other.saveZone(zone, {}));
        awaitTask(other.modifyRecords(zone, {{textRecord(b, "B2")}}, {}, {}));
        awaitTask(db.accountStatus({}));
        // Continues from own.changeToken, which already covers the A2 write, so that only the
        // other machine's write to bucket 2 is left to report.
        const auto some = awaitTask(db.fetchZoneChanges(zone, own.changeToken, {}, {}));
        QStringList names;
        for (const CloudRecord &record : some.changedRecords)
            names << record.recordName + QLatin1Char('=') + *record.text(QStringLiteral("payload"));
        names.sort();
        // Only b was rewritten, but the bucket is the unit of change: c comes along with its old
        // payload C1, and a is absent because bucket 1 did not change.
        QStringList expected {b + QStringLiteral("=B2"), c + QStringLiteral("=C1")};
        // Both lists are sorted because the names are random, so the order of b and c differs from
        // run to run.
        expected.sort();
        QCOMPARE(names, expected);
        QCOMPARE(some.changedRecords.first().date(QStringLiteral("updatedAt")),
            std::optional(QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC)));
        // The bucket read is whole: a record of it that is not listed is not on the server.
        QVERIFY(some.completeParts.contains(webdav::bucketFileName(2)));
        // Bucket 1 was not read this time, so the absence of a from the result must not be taken
        // for a deletion.
        QVERIFY(!some.completeParts.contains(webdav::bucketFileName(1)));
        // partOf leads from a record name to its bucket file, the same name that completeParts
        // holds. Together they tell whether a record missing from the result is really gone.
        QCOMPARE(some.partOf(c), webdav::bucketFileName(2));
    }

    void aBucketWrittenMeanwhileIsMergedNotOverwritten_data()
    {
        QTest::addColumn<bool>("sameRecord");
        QTest::newRow("another record of the bucket") << false;
        QTest::newRow("the same record") << true;
    }
    // Two machines know the same state of a bucket, one writes it, and then the other writes from
    // its outdated view. The row decides whether the second write concerns a different record or
    // the very one that changed.
    void aBucketWrittenMeanwhileIsMergedNotOverwritten()
    {
        QFETCH(bool, sameRecord);
        const auto dav = server();
        const WebDavAccount account = dav.freshAccount();
        WebDavDatabase a(&m_network, account), b(&m_network, account);
        for (WebDavDatabase *db : {&a, &b}) {
            awaitTask(db->accountStatus({}));
            awaitTask(db->saveZone(zone, {}));
        }
        // Both names lie in bucket 7, so even writes of different records compete for one bucket
        // file.
        const QString x = nameInBucket(7), y = nameInBucket(7, 1);
        awaitTask(a.modifyRecords(zone, {{textRecord(x, "X0")}}, {}, {}));
        awaitTask(a.accountStatus({}));
        awaitTask(b.accountStatus({}));
        awaitTask(a.fetchZoneChanges(zone, std::nullopt, {}, {}));
        // This fetch fixes what b knows: bucket 7 with x at X0. Without it, the later write by a
        // would not contradict anything b had seen.
        const auto seenByB = awaitTask(b.fetchZoneChanges(zone, std::nullopt, {}, {}));
        QCOMPARE(seenByB.changedRecords.size(), 1);
        // A writes between B's fetch and B's write of the same bucket.
        awaitTask(a.modifyRecords(zone, {{textRecord(x, "X1")}}, {}, {}));
        const QString written = sameRecord ? x : y;
        const int code = codeOf([&] { awaitTask(b.modifyRecords(zone, {{textRecord(written, "B1")}}, {}, {})); });
        // Another record is merged in; a newer version of the record B writes is never
        // overwritten: only the card sync can tell which one wins.
        QCOMPARE(code, sameRecord ? int(CloudError::ServerRecordChanged) : 0);
        awaitTask(a.accountStatus({}));
        QMap<QString, QString> onServer;
        for (const CloudRecord &record : awaitTask(a.fetchZoneChanges(zone, std::nullopt, {}, {})).changedRecords)
            onServer.insert(record.recordName, *record.text(QStringLiteral("payload")));
        // x ends as X1 in both rows. In the first, b adds y = B1 beside it; in the second, b is
        // refused and its B1 must leave no trace.
        QMap<QString, QString> expected {{x, QStringLiteral("X1")}};
        if (!sameRecord)
            expected.insert(y, QStringLiteral("B1"));
        QCOMPARE(onServer, expected);
    }

    void recordsByNameWithAndWithoutContent()
    {
        const auto dav = server();
        WebDavDatabase db(&m_network, dav.freshAccount());
        awaitTask(db.accountStatus({}));
        const QString audioZone = QStringLiteral("KelvarkAudio");
        awaitTask(db.saveZone(audioZone, {}));
        QTemporaryDir dir;
        const QString key = QString(63, QLatin1Char('a')) + QLatin1Char('1');
        const QString other = QString(63, QLatin1Char('b')) + QLatin1Char('2');
        QFile file(dir.filePath(QStringLiteral("x.mp3")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ID3 not really an mp3");
        // Closing flushes the bytes to disk. The record carries only the path, so the upload has
        // to find the complete file there.
        file.close();
        CloudRecord record;
        record.recordType = QStringLiteral("PronunciationAudio");
        record.recordName = key;
        record.fields.insert(QStringLiteral("cacheKey"), key);
        record.fields.insert(QStringLiteral("audio"), CloudAsset {file.fileName()});
        // The record is saved with its asset given as a local file; the checks below then look it
        // up by name, first without and then with the audio.
        awaitTask(db.modifyRecords(audioZone, {{record}}, {false, CloudSavePolicy::ChangedKeys}, {}));

        awaitTask(db.accountStatus({}));
        const int before = db.requestCount();
        // QStringList() asks for no fields, which makes this a pure existence check. The three
        // names cover a stored record, a well-formed name that was never stored, and a name shaped
        // like a path out of the folder.
        const auto exists
            = awaitTask(db.fetchRecords(audioZone, {key, other, QStringLiteral("../x")}, QStringList(), {}));
        QCOMPARE(exists.records.keys(), QStringList {key});
        QVERIFY(exists.records.value(key).fields.isEmpty());
        QCOMPARE(int(exists.errors.value(other).code()), int(CloudError::UnknownItem));
        // A name that cannot be looked up gets its own entry in errors; it does not make the whole
        // call fail, and key is still found.
        QVERIFY(exists.errors.contains(QStringLiteral("../x")));
        QVERIFY(db.requestCount() - before <= 3); // listing, marker check, one bucket: no audio

        // Naming the audio field asks for the content this time. It arrives as a file, whose path
        // is in localFilePath.
        const auto content = awaitTask(db.fetchRecords(audioZone, {key}, QStringList {QStringLiteral("audio")}, {}));
        const auto asset = content.records.value(key).asset(QStringLiteral("audio"));
        QVERIFY(asset);
        QFile downloaded(asset->localFilePath);
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll(), QByteArray("ID3 not really an mp3"));
    }

    void aRecreatedZoneExpiresOldTokens()
    {
        const auto dav = server();
        const WebDavAccount account = dav.freshAccount();
        WebDavDatabase db(&m_network, account);
        awaitTask(db.accountStatus({}));
        awaitTask(db.saveZone(zone, {}));
        // Keeps a token of the zone as it is now; after the folder has been deleted and made
        // again, this token belongs to a zone that no longer exists.
        const auto first = awaitTask(db.fetchZoneChanges(zone, std::nullopt, {}, {}));
        // Someone removes the folder; a new machine sets it up again.
        QNetworkRequest remove(QUrl(dav.url.toString() + account.folder + QStringLiteral("/Kelvark/KelvarkCards/")));
        remove.setRawHeader(
            "Authorization", "Basic " + (dav.user + QLatin1Char(':') + dav.password).toUtf8().toBase64());
        QNetworkReply *reply = m_network.deleteResource(remove);
        // The reply finishes only while the event loop runs; QTRY_VERIFY keeps it running until
        // then or until its timeout.
        QTRY_VERIFY(reply->isFinished());
        QVERIFY(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() < 300);
        reply->deleteLater();
        WebDavDatabase fresh(&m_network, account);
        awaitTask(fresh.accountStatus({}));
        awaitTask(fresh.saveZone(zone, {}));

        awaitTask(db.accountStatus({}));
        // The zone exists again under the same name, so finding the folder is not enough: the
        // token itself has to be recognised as belonging to the earlier one.
        QCOMPARE(codeOf([&] { awaitTask(db.fetchZoneChanges(zone, first.changeToken, {}, {})); }),
            int(CloudError::ChangeTokenExpired));
        // A token that cannot be read gives the same code as an outdated one, so a caller needs
        // just one way to start over.
        QCOMPARE(codeOf([&] { awaitTask(db.fetchZoneChanges(zone, QByteArray("garbage"), {}, {})); }),
            int(CloudError::ChangeTokenExpired));
    }

    void foldersSetUpByAnotherMachineMeanwhile_data()
    {
        QTest::addColumn<int>("mkcolStatus"); // what the server answers the MKCOLs that lose the race
        QTest::addColumn<bool>("exists"); // whether the folders are there all the same
        QTest::newRow("Apache's 403, folder there") << 403 << true;
        QTest::newRow("409, folder there") << 409 << true;
        QTest::newRow("403, folder missing: no right to create it") << 403 << false;
    }
    void foldersSetUpByAnotherMachineMeanwhile()
    {
        QFETCH(int, mkcolStatus);
        QFETCH(bool, exists);
        const auto dav = server();
        const WebDavAccount direct = dav.freshAccount(QStringLiteral("race/deeper"));
        // The other machine works on the direct address, so the proxy's faults do not touch it and
        // its folders really exist on the server.
        if (exists) {
            WebDavDatabase first(&m_network, direct);
            awaitTask(first.accountStatus({}));
            awaitTask(first.saveZone(zone, {}));
        }
        test::FaultProxy proxy(dav.url);
        // Limits the faked 404 to the first listing with Depth 1. Later listings reach the server,
        // which is how the second machine can discover that the folders are there.
        bool listed = false;
        proxy.intercept = [&](const test::ProxiedRequest &request) -> std::optional<test::ProxyReply> {
            // This machine looked before the other one had made the folders.
            if (!listed && request.method == "PROPFIND" && request.header("Depth") == "1") {
                listed = true;
                return test::ProxyReply {404, {}, {}};
            }
            // No MKCOL sent through the proxy reaches the server, so the folders exist only if the
            // first machine made them.
            if (request.method == "MKCOL")
                return test::ProxyReply {mkcolStatus, {}, {}};
            // An empty optional lets the request go on to the real server.
            return std::nullopt;
        };
        WebDavAccount viaProxy = direct;
        viaProxy.serverUrl = proxy.url();
        WebDavDatabase second(&m_network, viaProxy);
        awaitTask(second.accountStatus({}));
        try {
            awaitTask(second.saveZone(zone, {}));
            // Setup may succeed only in the rows where the folders exist. With 403 and no folder
            // it has to throw, and the handler below checks the error.
            QVERIFY(exists);
        } catch (const CloudError &error) {
            QVERIFY2(!exists, qPrintable(error.detail()));
            // Not a sign-in problem: the user is told to check the folder and its rights.
            QVERIFY(error.code() != CloudError::NotAuthenticated);
            // The description is the Chinese text shown to the user; the word looked for means
            // permissions.
            QVERIFY(error.errorDescription().contains(QStringLiteral("权限")));
        }
    }

    void failuresMapOntoTheCodes()
    {
        const auto dav = server();
        WebDavAccount wrong = dav.freshAccount();
        // Only the password is changed; user, folder and address stay valid, so the failure can
        // come from nothing but the sign-in.
        wrong.password = QStringLiteral("not-the-password");
        WebDavDatabase db(&m_network, wrong);
        QCOMPARE(codeOf([&] { awaitTask(db.accountStatus({})); }), int(CloudError::NotAuthenticated));

        test::FaultProxy proxy(dav.url);
        proxy.dropFromRequest = 1;
        WebDavAccount viaProxy = dav.freshAccount();
        viaProxy.serverUrl = proxy.url();
        WebDavDatabase dropped(&m_network, viaProxy);
        const int lost = codeOf([&] { awaitTask(dropped.accountStatus({})); });
        // A dropped connection may be reported with either network code, so both pass. The number
        // is printed on failure because the condition alone would not show which code came.
        QVERIFY2(
            lost == CloudError::NetworkFailure || lost == CloudError::NetworkUnavailable, QByteArray::number(lost));

        // Keeps the proxy's host and changes only the port. The connection is never established
        // here, unlike the dropped one above, and just one code is accepted.
        QUrl closed = proxy.url();
        closed.setPort(1); // nothing listens there
        WebDavAccount refused = dav.freshAccount();
        refused.serverUrl = closed;
        WebDavDatabase nobody(&m_network, refused);
        QCOMPARE(codeOf([&] { awaitTask(nobody.accountStatus({})); }), int(CloudError::NetworkUnavailable));
    }

    // Uploads announce their body, so that no PUT waits for the server's delayed
    // acknowledgement; a server that refuses the announcement gets the upload again without
    // it, and no later one carries it.
    void uploadsAnnounceTheirBody_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("the server answers 100 Continue") << false;
        QTest::newRow("the server refuses with 417") << true;
    }
    void uploadsAnnounceTheirBody()
    {
        QFETCH(bool, refused);
        const auto dav = server();
        test::FaultProxy proxy(dav.url);
        int refusals = 0;
        if (refused) {
            // Refuses only uploads that carry an Expect header. The repeated upload has none and
            // goes through to the server, so the test can still finish with real data.
            proxy.intercept = [&refusals](const test::ProxiedRequest &request) -> std::optional<test::ProxyReply> {
                if (request.header("Expect").isEmpty())
                    return std::nullopt;
                ++refusals;
                return test::ProxyReply {417, "Expectation Failed", {}};
            };
        }
        WebDavAccount account = dav.freshAccount();
        account.serverUrl = proxy.url();
        WebDavDatabase db(&m_network, account);
        awaitTask(db.accountStatus({}));
        const QString audioZone = QStringLiteral("KelvarkAudio");
        awaitTask(db.saveZone(audioZone, {}));
        QTemporaryDir dir;
        QList<CloudRecord> records;
        for (int i = 0; i < 3; ++i) {
            // Pads the number in hexadecimal to 64 digits: i = 0 gives 63 zeros and a 1. Each file
            // gets its own letter, from a to c, repeated 30000 times.
            const QString key = QStringLiteral("%1").arg(i + 1, 64, 16, QLatin1Char('0'));
            QFile file(dir.filePath(key));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(30000, char('a' + i)));
            CloudRecord record;
            record.recordType = QStringLiteral("PronunciationAudio");
            record.recordName = key;
            record.fields.insert(QStringLiteral("audio"), CloudAsset {file.fileName()});
            records.append(record);
        }
        awaitTask(db.modifyRecords(audioZone, {records}, {false, CloudSavePolicy::ChangedKeys}, {}));

        int puts = 0;
        int announced = 0;
        // The record starts with the proxy, so PUTs sent by saveZone would be counted too; hence a
        // lower bound for puts below and not an exact number.
        for (const test::ProxiedRequest &request : proxy.requests()) {
            if (request.method != "PUT")
                continue;
            ++puts;
            if (!request.header("Expect").isEmpty())
                ++announced;
        }
        QVERIFY(puts >= 4); // three audio files and their bucket
        // One refusal for the whole test shows that the answer is remembered: had each upload
        // tried the header afresh, there would be one refusal per upload.
        QCOMPARE(refusals, refused ? 1 : 0);
        // In the refused row the announced PUT was answered by the proxy and is not recorded, so
        // its repeat is the one counted in puts, and announced stays 0.
        QCOMPARE(announced, refused ? 0 : puts); // (the proxy's own answers are not in the record)
        QStringList names;
        for (const auto &record : records)
            names << record.recordName;
        // Reads the audio back, since the counts alone do not show that the bodies arrived.
        const auto found = awaitTask(db.fetchRecords(audioZone, names, QStringList {QStringLiteral("audio")}, {}));
        QCOMPARE(found.records.size(), 3);
        for (const auto &record : found.records) {
            const auto asset = record.asset(QStringLiteral("audio"));
            QVERIFY(asset);
            QFile stored(asset->localFilePath);
            QVERIFY(stored.open(QIODevice::ReadOnly));
            // An upload that was repeated after the 417 must carry its body again from the first
            // byte; a shorter file would show up here.
            QCOMPARE(stored.size(), qint64(30000));
        }
    }

    void strictServerLimits()
    {
        // Jianguoyun: 404 for a PUT into a missing folder, listings cut at 750 entries.
        const auto dav = server();
        test::FaultProxy proxy(dav.url);
        // Set before the first request, so zone setup has to cope with both limits as well as the
        // uploads.
        proxy.missingFolderIs404 = true;
        proxy.listingLimit = 750;
        WebDavAccount account = dav.freshAccount();
        account.serverUrl = proxy.url();
        WebDavDatabase db(&m_network, account);
        awaitTask(db.accountStatus({}));
        awaitTask(db.saveZone(QStringLiteral("KelvarkAudio"), {}));
        QTemporaryDir dir;
        QList<CloudRecord> records;
        for (int i = 0; i < 40; ++i) {
            // The number is written in hexadecimal, so the last key, for i = 39, ends in 27. The
            // file holds its own key as text, which gives each of the 40 files different content.
            const QString key = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
            QFile file(dir.filePath(key));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(key.toLatin1());
            CloudRecord record;
            record.recordType = QStringLiteral("PronunciationAudio");
            record.recordName = key;
            record.fields.insert(QStringLiteral("audio"), CloudAsset {file.fileName()});
            records.append(record);
        }
        awaitTask(
            db.modifyRecords(QStringLiteral("KelvarkAudio"), {records}, {false, CloudSavePolicy::ChangedKeys}, {}));
        awaitTask(db.accountStatus({}));
        QStringList names;
        for (const auto &record : records)
            names << record.recordName;
        // QStringList() again asks only whether the records exist, so the 40 audio files are not
        // needed for the answer.
        const auto found = awaitTask(db.fetchRecords(QStringLiteral("KelvarkAudio"), names, QStringList(), {}));
        QCOMPARE(found.records.size(), 40);
        QVERIFY(proxy.largestListing() <= 750);
    }
};

// Runs the tests on a QCoreApplication, which gives the network code its event loop without
// needing a display. The moc include has to follow because the Q_OBJECT class is declared in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestWebDavDatabase)
#include "tst_webdavdatabase.moc"
