/*
 * Pins the naming, encoding and error rules of the WebDAV storage with plain function calls and no
 * server. A record name is checked, then hashed to a bucket index, which picks the JSON file of a
 * record and the shard folder of an audio asset. Zone tokens, HTTP statuses and a directory
 * listing are fed in as literals, and unusable ones are expected to give an empty result. The
 * tests share no data, so their order is free.
 */
#include "cloud/webdav/WebDavDatabase.h"
#include "cloud/webdav/WebDavLayout.h"
#include "cloud/webdav/WebDavMultistatus.h"

#include <QStandardPaths>
#include <QTest>

using namespace kelvark;
using namespace kelvark::webdav;

class TestWebDavLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Names end up as file names, so path parts and separators are refused, and so is %2f, the URL
    // spelling of a slash. The longest accepted length lies somewhere from 64, which passes, to
    // 128, since 129 fails.
    void recordNamesThatMayNameFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("uuid") << "6F9619FF-8B86-D011-B42D-00C04FC964FF" << true;
        QTest::newRow("cache key") << QString(64, QLatin1Char('a')) << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("parent") << "../cards" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("dot start") << ".hidden" << false;
        QTest::newRow("too long") << QString(129, QLatin1Char('a')) << false;
        QTest::newRow("percent") << "a%2fb" << false;
    }
    void recordNamesThatMayNameFiles()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptableRecordName(name), accepted);
    }

    // The index is written as two lower-case hex digits padded with a zero, so 10 gives
    // bucket-0a.json.
    void bucketsAreStableAndSpread()
    {
        // A changed hash would scatter every user's records into other files.
        QCOMPARE(bucketFileName(bucketIndex(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"))),
            QStringLiteral("bucket-%1.json")
                .arg(bucketIndex(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")), 2, 16, QLatin1Char('0')));
        QSet<int> used;
        // 1000 random ids over 64 buckets give about 15 each, so a bucket left empty points at an
        // uneven hash and hardly at bad luck.
        for (int i = 0; i < 1000; ++i)
            used.insert(bucketIndex(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
        QCOMPARE(used.size(), bucketCount);
        // 3f is 63, the last index; 40 is 64, one past it; 3F is refused because the names are
        // written in lower case.
        QCOMPARE(bucketFromFileName(QStringLiteral("bucket-3f.json")), std::optional<int>(63));
        QCOMPARE(bucketFromFileName(QStringLiteral("bucket-40.json")), std::nullopt);
        QCOMPARE(bucketFromFileName(QStringLiteral("bucket-3F.json")), std::nullopt);
        // An asset name goes through the same hash as a record, but here the index picks a folder
        // and the name itself stays the file name.
        const QString name = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
        QCOMPARE(
            assetFilePath(name), shardFolderName(bucketIndex(name)) + QLatin1Char('/') + name + QStringLiteral(".mp3"));
    }

    void tokensRoundTripAndRejectGarbage()
    {
        ZoneToken token {QStringLiteral("zone-1"), {{QStringLiteral("bucket-00.json"), QStringLiteral("\"abc\"")}}};
        const auto decoded = decodeToken(encodeToken(token));
        QVERIFY(decoded);
        QCOMPARE(decoded->zoneId, token.zoneId);
        QCOMPARE(decoded->bucketETags, token.bucketETags);
        QVERIFY(!decodeToken("not json"));
        // Well-formed JSON is not enough: here an ETag is the number 3 instead of a string, and
        // below the layout number is 2.
        QVERIFY(!decodeToken(R"({"layout":1,"zoneId":"z","etags":{"bucket-00.json":3}})"));
        QVERIFY(!decodeToken(R"({"layout":2,"zoneId":"z","etags":{}})"));
    }

    void statusMapping_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("onRecord");
        QTest::addColumn<int>("code");
        QTest::newRow("401") << 401 << QByteArray() << false << int(CloudError::NotAuthenticated);
        QTest::newRow("403") << 403 << QByteArray() << false << int(CloudError::NotAuthenticated);
        // onRecord settles a 404: a missing record is an unknown item, a missing folder a rejected
        // request.
        QTest::newRow("404 record") << 404 << QByteArray() << true << int(CloudError::UnknownItem);
        QTest::newRow("404 folder") << 404 << QByteArray() << false << int(CloudError::ServerRejectedRequest);
        QTest::newRow("412") << 412 << QByteArray() << true << int(CloudError::ServerRecordChanged);
        QTest::newRow("423") << 423 << QByteArray() << false << int(CloudError::ZoneBusy);
        QTest::newRow("429") << 429 << QByteArray() << false << int(CloudError::RequestRateLimited);
        QTest::newRow("503 blocked") << 503 << QByteArray("<s:exception>BlockedTemporarily</s:exception>") << false
                                     << int(CloudError::RequestRateLimited);
        // The body outranks the status: with an empty body 403 means not authenticated, with this
        // text it means a rate limit.
        QTest::newRow("403 blocked") << 403 << QByteArray("BlockedTemporarily") << false
                                     << int(CloudError::RequestRateLimited);
        QTest::newRow("502") << 502 << QByteArray() << false << int(CloudError::ServiceUnavailable);
        QTest::newRow("503") << 503 << QByteArray() << false << int(CloudError::ServiceUnavailable);
        QTest::newRow("504") << 504 << QByteArray() << false << int(CloudError::ServiceUnavailable);
        QTest::newRow("507") << 507 << QByteArray() << false << int(CloudError::QuotaExceeded);
        QTest::newRow("500") << 500 << QByteArray() << false << int(CloudError::ServerRejectedRequest);
    }
    void statusMapping()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, onRecord);
        QFETCH(int, code);
        QCOMPARE(int(WebDavDatabase::errorForStatus(status, body, onRecord).code()), code);
    }

    void multistatusListsEntriesWithETags()
    {
        // The reply lists the folder itself first, then a file and a subfolder. The subfolder has
        // two propstat blocks, one 200 and one 404, and the second must not undo what the first
        // said.
        const QByteArray body = R"(<?xml version="1.0"?><multistatus xmlns="DAV:">
<response><href>/dav/Kelvark/KelvarkCards/</href><propstat><prop><resourcetype><collection/></resourcetype><getetag>W/""</getetag></prop><status>HTTP/1.1 200 OK</status></propstat></response>
<response><href>/dav/Kelvark/KelvarkCards/bucket-0a.json</href><propstat><prop><resourcetype/><getetag>"e1"</getetag></prop><status>HTTP/1.1 200 OK</status></propstat></response>
<response><href>/dav/Kelvark/KelvarkCards/0a/</href><propstat><prop><resourcetype><collection/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat><propstat><prop><getetag/></prop><status>HTTP/1.1 404 Not Found</status></propstat></response>
</multistatus>)";
        const auto entries = parseMultistatus(body);
        QVERIFY(entries);
        QCOMPARE(entries->size(), 3);
        QCOMPARE(lastSegment(entries->at(1).href), QStringLiteral("bucket-0a.json"));
        QCOMPARE(entries->at(1).etag, QStringLiteral("\"e1\""));
        QVERIFY(!entries->at(1).isCollection);
        QVERIFY(entries->at(2).isCollection);
        // The trailing slash of a folder's href is not taken for an empty last segment.
        QCOMPARE(lastSegment(entries->at(2).href), QStringLiteral("0a"));
        // Well-formed XML with another root, such as a login page, is a failure and not an empty
        // listing.
        QVERIFY(!parseMultistatus("<html>Login</html>"));
    }
};

QTEST_GUILESS_MAIN(TestWebDavLayout)
#include "tst_webdavlayout.moc"
