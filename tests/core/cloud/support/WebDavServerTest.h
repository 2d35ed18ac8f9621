#pragma once

#include "WebDavTestServers.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

namespace kelvark::test {

// The frame of a test whose every function runs once against each server of the fixture.
class WebDavServerTest : public QObject
{
    Q_OBJECT

protected:
    QNetworkAccessManager m_network;

    // The server of the current global row.
    static WebDavTestServer server();

private Q_SLOTS:
    void initTestCase();
    void initTestCase_data();
};

// One request straight to the server, past the sync, as another program (or a damaged disk
// there) would make it: the HTTP status, 0 when none came (within 30 s of silence). `path` is below
// the server's address; a PROPFIND asks for one level.
int rawRequest(QNetworkAccessManager &network, const WebDavTestServer &dav, const QByteArray &verb, const QString &path,
    const QByteArray &body = {}, QByteArray *reply = nullptr);

} // namespace kelvark::test
