/*
 * Reads the address and login of a running test server from small files in the folder that an
 * environment variable names, and makes accounts on it. A missing variable or file gives empty
 * strings rather than an error, so callers check isValid() before they rely on a server.
 */
#pragma once

#include "cloud/webdav/WebDavDatabase.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QUrl>
#include <QUuid>

namespace kelvark::test {

// The servers the CTest fixture started (tests/core/cloud/webdav-servers.sh).
struct WebDavTestServer {
    QString name;
    QUrl url;
    QString user;
    QString password;
    bool enforcesConditionalWrites = false;
    // Where the server keeps the files it serves (the account folders are below it).
    QString dataFolder;

    bool isValid() const { return url.isValid() && !url.isEmpty(); }

    // An account in a folder of its own, so parallel tests never meet.
    WebDavAccount freshAccount(const QString &prefix = QStringLiteral("t")) const
    {
        // The folder is the prefix, a dash and 12 hex digits of a random UUID, such as
        // t-0123456789ab.
        return WebDavAccount {
            url, prefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12), user, password};
    }
};

inline QString readFixtureFile(const QString &name)
{
    const QString dir = QProcessEnvironment::systemEnvironment().value(QStringLiteral("KELVARK_WEBDAV_FIXTURE"));
    QFile file(dir + QLatin1Char('/') + name);
    // With no folder set the path would begin at the root, as in /user, so an empty dir is refused
    // before the open.
    if (dir.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

inline WebDavTestServer webDavTestServer(const QString &name)
{
    WebDavTestServer server;
    server.name = name;
    server.url = QUrl(readFixtureFile(name + QStringLiteral(".url")));
    server.user = readFixtureFile(QStringLiteral("user"));
    server.password = readFixtureFile(QStringLiteral("password"));
    server.enforcesConditionalWrites = name == QLatin1String("apache");
    const QString fixture = QProcessEnvironment::systemEnvironment().value(QStringLiteral("KELVARK_WEBDAV_FIXTURE"));
    // The data folder stays empty when the server is another one or the fixture doesn't tell where
    // it is.
    if (name == QLatin1String("apache") && !readFixtureFile(QStringLiteral("apache.root")).isEmpty())
        server.dataFolder = readFixtureFile(QStringLiteral("apache.root")) + QStringLiteral("/dav");
    else if (name == QLatin1String("rclone") && !fixture.isEmpty())
        server.dataFolder = fixture + QStringLiteral("/rclone/data");
    return server;
}

} // namespace kelvark::test
