#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kelvark::webdav {

struct DavEntry {
    QString href; // decoded path as the server wrote it
    bool isCollection = false;
    QString etag; // as sent, quotes included; empty when none
};

// Entries of a PROPFIND 207 reply; empty when the body is not a multistatus document.
std::optional<QList<DavEntry>> parseMultistatus(const QByteArray &body);

// Last path segment of an href ("/dav/a/b/" -> "b").
QString lastSegment(const QString &href);

} // namespace kelvark::webdav
