/*
 * Checks how a change token is stored in JSON sync metadata. Table rows pass raw file bytes
 * through parseObject and readChangeToken, and a successful read is then written, serialized,
 * parsed and read again, so that reading and writing must agree. A second table holds bytes that
 * do not form a JSON object.
 */
#include "cloud/SyncMetadata.h"

#include <QTest>

using namespace kelvark;

class TestSyncMetadata : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void changeToken_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QByteArray>("token"); // null: no token
        QTest::newRow("absent") << QByteArray("{}") << true << QByteArray();
        QTest::newRow("null") << QByteArray("{\"changeTokenData\":null}") << true << QByteArray();
        QTest::newRow("base64") << QByteArray("{\"changeTokenData\":\"dG9rZW4=\"}") << true << QByteArray("token");
        // QByteArray("") is empty but not null, so isNull() below tells this row, a token of zero
        // length, from the rows without a token.
        QTest::newRow("empty token") << QByteArray("{\"changeTokenData\":\"\"}") << true << QByteArray("");
        QTest::newRow("number") << QByteArray("{\"changeTokenData\":7}") << false << QByteArray();
        QTest::newRow("not base64") << QByteArray("{\"changeTokenData\":\"*not*\"}") << false << QByteArray();
    }
    void changeToken()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, readable);
        QFETCH(QByteArray, token);
        const auto object = syncmetadata::parseObject(file);
        QVERIFY(object);
        // Starts with a value, so that the "absent" and "null" rows prove the call clears it; an
        // untouched output would fail the has_value() check.
        std::optional<QByteArray> read = QByteArray("stale");
        QCOMPARE(syncmetadata::readChangeToken(*object, &read), readable);
        if (!readable)
            return;
        QCOMPARE(read.has_value(), !token.isNull());
        if (read)
            QCOMPARE(*read, token);

        // What is written reads back the same, and no token writes no key.
        QJsonObject written;
        syncmetadata::writeChangeToken(written, read);
        std::optional<QByteArray> again;
        QVERIFY(syncmetadata::readChangeToken(*syncmetadata::parseObject(syncmetadata::serialize(written)), &again));
        QCOMPARE(again, read);
        QCOMPARE(written.isEmpty(), !read.has_value());
    }

    void notAnObject_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("array") << QByteArray("[]");
        // Ends inside the string, before the closing quote and brace.
        QTest::newRow("cut short") << QByteArray("{\"changeTokenData\":\"dG9r");
        QTest::newRow("empty") << QByteArray();
    }
    void notAnObject()
    {
        QFETCH(QByteArray, file);
        QVERIFY(!syncmetadata::parseObject(file));
    }
};

QTEST_GUILESS_MAIN(TestSyncMetadata)
#include "tst_syncmetadata.moc"
