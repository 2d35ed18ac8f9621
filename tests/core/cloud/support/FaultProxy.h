#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <optional>

namespace kelvark::test {

struct ProxiedRequest {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray &name) const;
};

struct ProxyReply {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// An HTTP/1.1 proxy on 127.0.0.1 in front of a WebDAV server, in the test's own event loop.
// It records every request and can answer or break some instead of the server, to
// reproduce the limits and failures of real hosted servers.
class FaultProxy : public QObject
{
    Q_OBJECT
public:
    explicit FaultProxy(QUrl target, QObject *parent = nullptr);

    QUrl url() const;
    const QList<ProxiedRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    int largestListing() const { return m_largestListing; }

    // Called for every request before it is forwarded; a reply replaces the server's.
    std::function<std::optional<ProxyReply>(const ProxiedRequest &)> intercept;
    // Jianguoyun-like limits: listings cut after this many entries, a PUT into a missing
    // folder answered 404 (instead of 409), and a request budget after which every
    // request gets 503 "BlockedTemporarily".
    int listingLimit = 0;
    bool missingFolderIs404 = false;
    int requestBudget = -1;
    // Hands out weak ETags (W/"...") as servers do that derive them from modification
    // times, and strips W/ from If-Match on the way in so the server still checks.
    bool weakETags = false;
    // Holds a request this many milliseconds before forwarding it (a slow server).
    std::function<int(const ProxiedRequest &)> delayFor;
    // Drops the connection without a reply from the n-th request on (1-based; 0 = never),
    // as a server that stops in the middle of a pass.
    int dropFromRequest = 0;
    // Forwards requests without If-Match / If-None-Match, as servers that ignore them.
    bool dropConditionalHeaders = false;
    // After the server answered: how many bytes of its reply body to send before the
    // connection is closed (empty = the whole reply). The server did the work; the client
    // sees a reply cut off mid-body.
    std::function<std::optional<qsizetype>(const ProxiedRequest &, const ProxyReply &)> cutReplyBody;

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
    };
    void onReadyRead(QTcpSocket *socket);
    void handle(QTcpSocket *socket, ProxiedRequest request);
    void forward(QPointer<QTcpSocket> socket, ProxiedRequest request);
    static void writeReply(QTcpSocket *socket, const ProxyReply &reply, std::optional<qsizetype> bodyBytes = {});

    // Declared before the server: its sockets, destroyed with it, still find their buffers.
    QList<ProxiedRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_largestListing = 0;
    QUrl m_target;
    QNetworkAccessManager m_network;
    QTcpServer m_server;
};

} // namespace kelvark::test
