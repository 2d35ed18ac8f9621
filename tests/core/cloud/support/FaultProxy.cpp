/*
 * Runs a local HTTP server that relays requests to a real target and can deliberately spoil the
 * exchange. Bytes gather in a per-socket buffer until a request is complete; the request is then
 * recorded and numbered, and is dropped, refused, answered by a hook, delayed or forwarded.
 * Upstream answers may be altered before they go back to the client. The request log and the
 * switches are shared by all connections, so request numbers count across sockets.
 */
#include "FaultProxy.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

namespace kelvark::test {

// Returns the first header whose name matches in any letter case. An absent header and one with an
// empty value both give an empty result.
QByteArray ProxiedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

FaultProxy::FaultProxy(QUrl target, QObject *parent)
    : QObject(parent)
    , m_target(std::move(target))
{
    // Redirects are handed back to the client as they are instead of being followed here.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // The buffer goes when the socket is destroyed, not when it disconnects. Since
            // deleteLater waits for the event loop, an abort inside handle() leaves the buffer
            // reference held by onReadyRead() valid.
            connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
        }
    });
    // Port 0 lets the system pick a free port, which url() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
}

// Only the port differs from the target, so the target's host must resolve to the loopback address
// for clients to arrive here.
QUrl FaultProxy::url() const
{
    QUrl url = m_target;
    url.setPort(m_server.serverPort());
    return url;
}

void FaultProxy::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read may hold part of a request or several requests, so the loop runs until the buffer
    // has no complete one left.
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        ProxiedRequest request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
            request.headers.append({name, value});
        }
        // The 4 is the blank-line separator. With end at 100 and a length of 20, parsing waits for
        // 124 bytes; until then nothing is removed, and the next read parses the headers again.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        handle(socket, std::move(request));
    }
}

void FaultProxy::writeReply(QTcpSocket *socket, const ProxyReply &reply, std::optional<qsizetype> bodyBytes)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    for (const auto &[name, value] : reply.headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0
            || name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0
            || name.compare("Connection", Qt::CaseInsensitive) == 0
            || name.compare("Keep-Alive", Qt::CaseInsensitive) == 0)
            continue;
        out += name + ": " + value + "\r\n";
    }
    // The length is computed from the body at hand because earlier steps may have changed its
    // size. It states the full size even when the body is cut below: 40 of 100 bytes still
    // announces 100, so the client can detect the short read.
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    if (bodyBytes && *bodyBytes < reply.body.size()) {
        out += reply.body.left(std::max<qsizetype>(0, *bodyBytes));
        socket->write(out);
        socket->flush();
        socket->disconnectFromHost(); // after the bytes written so far
        return;
    }
    out += reply.body;
    socket->write(out);
}

void FaultProxy::handle(QTcpSocket *socket, ProxiedRequest request)
{
    // Recording comes first, so dropped and refused requests count too. With dropFromRequest at 3,
    // requests 1 and 2 pass and later ones are aborted.
    m_requests.append(request);
    const int number = static_cast<int>(m_requests.size());
    if (dropFromRequest > 0 && number >= dropFromRequest) {
        socket->abort();
        return;
    }
    // A budget of 0 refuses everything; a negative one turns the check off.
    if (requestBudget >= 0 && number > requestBudget) {
        writeReply(socket, ProxyReply {503, "<error>BlockedTemporarily</error>", {}});
        return;
    }
    if (intercept) {
        if (const auto reply = intercept(request)) {
            writeReply(socket, *reply);
            return;
        }
    }
    if (delayFor) {
        if (const int delay = delayFor(request); delay > 0) {
            // The client may leave during the delay, so the socket is held by a QPointer that
            // forward() checks.
            QTimer::singleShot(
                delay, this, [this, target = QPointer<QTcpSocket>(socket), request] { forward(target, request); });
            return;
        }
    }
    forward(socket, std::move(request));
}

void FaultProxy::forward(QPointer<QTcpSocket> socket, ProxiedRequest request)
{
    if (!socket)
        return;
    QUrl url = m_target;
    // setPath() takes decoded text by default; passing "%20" unchanged would send "%2520".
    url.setPath(QString::fromUtf8(QByteArray::fromPercentEncoding(request.path)));
    QNetworkRequest forward(url);
    for (const auto &[name, value] : request.headers) {
        if (name.compare("Host", Qt::CaseInsensitive) == 0 || name.compare("Connection", Qt::CaseInsensitive) == 0
            || name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            continue;
        if (dropConditionalHeaders
            && (name.compare("If-Match", Qt::CaseInsensitive) == 0
                || name.compare("If-None-Match", Qt::CaseInsensitive) == 0))
            continue;
        // Undoes the weakening applied to replies, so the target gets back the strong tag it
        // issued: W/"abc" becomes "abc".
        if (weakETags && name.compare("If-Match", Qt::CaseInsensitive) == 0 && value.startsWith("W/"))
            forward.setRawHeader(name, value.mid(2));
        else
            forward.setRawHeader(name, value);
    }
    QNetworkReply *reply = m_network.sendCustomRequest(forward, request.method, request.body);
    QPointer<QTcpSocket> target(socket);
    const ProxiedRequest seen = request;
    connect(reply, &QNetworkReply::finished, this, [this, reply, target, seen] {
        reply->deleteLater();
        if (!target)
            return;
        ProxyReply answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means no HTTP answer arrived, so the client sees a broken connection too.
        if (answer.status == 0) {
            target->abort();
            return;
        }
        answer.body = reply->readAll();
        answer.headers = reply->rawHeaderPairs();
        if (missingFolderIs404 && seen.method == "PUT" && answer.status == 409)
            answer.status = 404;
        if (seen.method == "PROPFIND" && answer.status == 207) {
            // The trailing space or ">" keeps longer names such as responsedescription from
            // counting, and closing tags don't match.
            static const QRegularExpression response(QStringLiteral("<([A-Za-z0-9]+:)?response[ >]"));
            const QString text = QString::fromUtf8(answer.body);
            qsizetype entries = 0;
            auto it = response.globalMatch(text);
            qsizetype cut = -1;
            while (it.hasNext()) {
                const auto match = it.next();
                ++entries;
                // With a limit of 2, the cut falls at the start of the third entry.
                if (listingLimit > 0 && entries == listingLimit + 1)
                    cut = match.capturedStart();
            }
            // Records the entry count the target sent, before any cut.
            m_largestListing = std::max(m_largestListing, static_cast<int>(entries));
            if (cut >= 0) {
                const QString prefix = text.left(cut);
                // Appending the document's last closing tag keeps the shortened listing
                // well-formed.
                const QString closing = text.mid(text.lastIndexOf(QLatin1String("</")));
                answer.body = (prefix + closing).toUtf8();
            }
        }
        if (weakETags) {
            for (auto &[name, value] : answer.headers) {
                if (name.compare("ETag", Qt::CaseInsensitive) == 0 && value.startsWith('"'))
                    value = "W/" + value;
            }
            static const QRegularExpression strong(QStringLiteral("(getetag>)\""));
            answer.body = QString::fromUtf8(answer.body).replace(strong, QStringLiteral("\\1W/\"")).toUtf8();
        }
        // The hook sees the answer after all changes, so its byte count applies to the altered
        // body.
        writeReply(target, answer, cutReplyBody ? cutReplyBody(seen, answer) : std::nullopt);
    });
}

} // namespace kelvark::test
