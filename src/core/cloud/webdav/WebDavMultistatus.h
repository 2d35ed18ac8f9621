#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kelvark::webdav {

struct DavEntry {
    QString href; // decoded path as the server wrote it
    bool isCollection = false;
    QString etag; // as sent, quotes included; empty when none
    QDateTime lastModified; // invalid when not sent or not readable
    qint64 contentLength = -1; // -1 when not sent
};

// An HTTP date (RFC 9110: "Sun, 06 Nov 1994 08:49:37 GMT"); invalid when it is none.
QDateTime parseHttpDate(const QString &text);

// Entries of a PROPFIND 207 reply; empty when the body is not a multistatus document.
std::optional<QList<DavEntry>> parseMultistatus(const QByteArray &body);

// Last path segment of an href ("/dav/a/b/" -> "b").
QString lastSegment(const QString &href);

} // namespace kelvark::webdav
