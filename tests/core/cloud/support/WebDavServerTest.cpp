/*
 * Makes Qt Test run every test function once per server name and gives tests a blocking way to
 * talk to that server directly. The global data table filled at the start holds the names, and
 * server() looks up the current row on each call, so it works only while Qt Test has such a row
 * selected.
 */
#include "WebDavServerTest.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTest>

namespace kelvark::test {

WebDavTestServer WebDavServerTest::server()
{
    QFETCH_GLOBAL(QString, serverName);
    return webDavTestServer(serverName);
}

void WebDavServerTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(webDavTestServer(QStringLiteral("apache")).isValid(), "the WebDAV fixture did not run");
}

void WebDavServerTest::initTestCase_data()
{
    QTest::addColumn<QString>("serverName");
    QTest::newRow("apache") << QStringLiteral("apache");
    QTest::newRow("rclone") << QStringLiteral("rclone");
}

int rawRequest(QNetworkAccessManager &network, const WebDavTestServer &dav, const QByteArray &verb, const QString &path,
    const QByteArray &body, QByteArray *reply)
{
    QNetworkRequest request(QUrl(dav.url.toString() + path));
    request.setRawHeader("Authorization", "Basic " + (dav.user + QLatin1Char(':') + dav.password).toUtf8().toBase64());
    if (verb == "PROPFIND")
        request.setRawHeader("Depth", "1");
    request.setTransferTimeout(30000);
    QNetworkReply *answer = network.sendCustomRequest(request, verb, body);
    // A reply that has already finished would not emit the signal again, and the loop would never
    // quit.
    if (!answer->isFinished()) {
        QEventLoop loop;
        QObject::connect(answer, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Deletion waits for a later return to the event loop, so the reply can still be read below.
    answer->deleteLater();
    if (reply)
        *reply = answer->readAll();
    return answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace kelvark::test
