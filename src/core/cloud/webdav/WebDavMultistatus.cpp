/*
 * Turns the XML reply to a PROPFIND into a flat list of entries in one streaming pass, with
 * helpers for its dates and paths. Properties gather in a pending entry and reach the current one
 * only when their propstat closes with a good status. The finished entry joins the list when its
 * response element closes.
 */
#include "cloud/webdav/WebDavMultistatus.h"

#include <QUrl>
#include <QXmlStreamReader>

namespace kelvark::webdav {

std::optional<QList<DavEntry>> parseMultistatus(const QByteArray &body)
{
    static const QString dav = QStringLiteral("DAV:");
    QXmlStreamReader xml(body);
    QList<DavEntry> entries;
    bool sawMultistatus = false;
    DavEntry current;
    bool inResponse = false;
    bool propstatOk = true;
    DavEntry pending; // props of the current propstat, kept only when its status is 2xx
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // Compared by namespace URI, not prefix, so "d:href" and "D:href" read alike and
            // servers' own extension elements are passed over.
            if (xml.namespaceUri() != dav)
                continue;
            const auto name = xml.name();
            if (name == QLatin1String("multistatus")) {
                sawMultistatus = true;
            } else if (name == QLatin1String("response")) {
                inResponse = true;
                current = DavEntry();
            } else if (inResponse && name == QLatin1String("href")) {
                // readElementText also consumes the closing tag, so the end-element branch below
                // never sees href or the other text elements.
                current.href = QUrl::fromPercentEncoding(xml.readElementText().trimmed().toUtf8());
            } else if (inResponse && name == QLatin1String("propstat")) {
                propstatOk = true;
                pending = DavEntry();
            } else if (inResponse && name == QLatin1String("collection")) {
                pending.isCollection = true;
            } else if (inResponse && name == QLatin1String("getetag")) {
                pending.etag = xml.readElementText().trimmed();
            } else if (inResponse && name == QLatin1String("getlastmodified")) {
                pending.lastModified = parseHttpDate(xml.readElementText().trimmed());
            } else if (inResponse && name == QLatin1String("getcontentlength")) {
                bool ok = false;
                const qint64 length = xml.readElementText().trimmed().toLongLong(&ok);
                // An empty or malformed length becomes -1, the same as one not sent, so it cannot
                // pass for a real size of 0.
                pending.contentLength = ok && length >= 0 ? length : -1;
            } else if (inResponse && name == QLatin1String("status")) {
                const QString status = xml.readElementText();
                // "HTTP/1.1 200 OK" contains " 2", while "HTTP/1.1 404 Not Found" does not.
                propstatOk = status.contains(QLatin1String(" 2"));
            }
        } else if (xml.isEndElement() && xml.namespaceUri() == dav) {
            const auto name = xml.name();
            // The status may come after the properties, so they can be judged only here. Merging
            // field by field lets a response with several propstat blocks keep what an earlier one
            // supplied.
            if (name == QLatin1String("propstat") && propstatOk) {
                current.isCollection = current.isCollection || pending.isCollection;
                if (!pending.etag.isEmpty())
                    current.etag = pending.etag;
                if (pending.lastModified.isValid())
                    current.lastModified = pending.lastModified;
                if (pending.contentLength >= 0)
                    current.contentLength = pending.contentLength;
            } else if (name == QLatin1String("response")) {
                inResponse = false;
                if (!current.href.isEmpty())
                    entries.append(current);
            }
        }
    }
    // A body cut off midway is an XML error, so its entries are dropped rather than returned as a
    // shorter listing. A valid multistatus without responses gives an empty list instead.
    if (xml.hasError() || !sawMultistatus)
        return std::nullopt;
    return entries;
}

QDateTime parseHttpDate(const QString &text)
{
    // Qt's RFC 2822 reading takes a numeric zone only; HTTP dates always say "GMT".
    QString numeric = text.trimmed();
    // "08:49:37 GMT" becomes "08:49:37 +0000"; the four characters removed include the space.
    if (numeric.endsWith(QLatin1String(" GMT")))
        numeric = numeric.chopped(4) + QLatin1String(" +0000");
    const QDateTime date = QDateTime::fromString(numeric, Qt::RFC2822Date);
    return date.isValid() ? date.toUTC() : QDateTime();
}

QString lastSegment(const QString &href)
{
    // Taking the path drops scheme and host when the server sends a full URL as href.
    QString path = QUrl(href).path();
    if (path.isEmpty())
        path = href;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text; "/" alone ends as an
    // empty string.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace kelvark::webdav
