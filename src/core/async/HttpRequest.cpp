#include "async/HttpRequest.h"

#include "async/Cancellation.h"
#include "async/StopSignal.h"
#include "support/Error.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace kelvark {

namespace {

SystemError::NetworkCode classify(QNetworkReply::NetworkError error)
{
    using Code = SystemError::NetworkCode;
    switch (error) {
    case QNetworkReply::TimeoutError:
        return Code::TimedOut;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return Code::CannotConnectToHost;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return Code::CannotFindHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return Code::NetworkConnectionLost;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return Code::NotConnectedToInternet;
    case QNetworkReply::SslHandshakeFailedError:
        return Code::SecureConnectionFailed;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return Code::BadServerResponse;
    default:
        return Code::Other;
    }
}

// Connection failures: the reply is incomplete even when a status line arrived. Every
// other error that comes with a status (Qt maps 400 and 407 to protocol and proxy errors)
// is just that status.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    return code >= 1 && code <= 99;
}

constexpr qint64 readBufferBytes = 256 * 1024;
constexpr int maxRedirects = 5;

bool hasControlByte(const QByteArray &value)
{
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

// The body of a request that may reach the server only once. Qt rewinds a body to send it
// again after a dropped connection; this one refuses, and Qt reports ContentReSendError.
class SingleSendBody : public QIODevice
{
public:
    explicit SingleSendBody(QByteArray data)
        : m_data(std::move(data))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_position; }
    bool atEnd() const override { return m_position >= m_data.size(); }
    bool reset() override { return false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, m_data.size() - m_position);
        std::memcpy(data, m_data.constData() + m_position, static_cast<size_t>(count));
        m_position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_position = 0;
};

bool isFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and its reply, redirects included (the caller decides about them).
QCoro::Task<HttpResponse> exchange(QNetworkAccessManager *network, QNetworkRequest request, HttpRequestOptions options,
    std::chrono::steady_clock::time_point deadline, std::stop_token token)
{
    QIODevice *upload = nullptr;
    if (options.expectContinue && !options.body.isEmpty() && !request.hasRawHeader("Expect"))
        request.setRawHeader("Expect", "100-continue");
    if (options.transportMayResend && options.body.isEmpty()) {
        // No device at all: with one, even an empty one, Qt 6.4 reads the reply unthrottled.
    } else if (options.transportMayResend) {
        auto *buffer = new QBuffer();
        buffer->setData(options.body);
        buffer->open(QIODevice::ReadOnly);
        upload = buffer;
    } else {
        // Qt reads a sequential body straight from the device only with a known length, and
        // cannot send it again when the device does not rewind.
        upload = new SingleSendBody(options.body);
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        request.setHeader(QNetworkRequest::ContentLengthHeader, options.body.size());
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        network->sendCustomRequest(request, options.verb, upload), [](QNetworkReply *r) { r->deleteLater(); });
    if (upload)
        upload->setParent(reply.get());
    // Qt stops reading from the network while this much is unread: memory stays near the
    // caller's limit however large the reply. A request with a body forgets the size once
    // its upload is done, so it is given again when the reply's headers are in.
    reply->setReadBufferSize(readBufferBytes);

    // Every connection below ends with this frame, even if the reply outlives it.
    QObject frame;
    QByteArray body;
    bool timedOut = false;
    bool tooLarge = false;
    const qint64 limit = options.maxResponseBytes;
    QNetworkReply *r = reply.get();

    StopSignal stop(token);
    QObject::connect(&stop, &StopSignal::stopRequestedSignal, &frame, [r] { r->abort(); });

    QTimer idle;
    idle.setSingleShot(true);
    QTimer overall;
    overall.setSingleShot(true);
    const auto timeOut = [&timedOut, r] {
        timedOut = true;
        r->abort();
    };
    QObject::connect(&idle, &QTimer::timeout, &frame, timeOut);
    QObject::connect(&overall, &QTimer::timeout, &frame, timeOut);
    const auto active = [&idle, timeout = options.timeout] { idle.start(timeout); };
    QObject::connect(r, &QNetworkReply::socketStartedConnecting, &frame, active);
    QObject::connect(r, &QNetworkReply::requestSent, &frame, active);
    QObject::connect(r, &QNetworkReply::uploadProgress, &frame, active);
    QObject::connect(r, &QNetworkReply::metaDataChanged, &frame, [r, active] {
        active();
        r->setReadBufferSize(readBufferBytes);
    });
    QObject::connect(r, &QNetworkReply::downloadProgress, &frame, [&tooLarge, limit, r, active](qint64, qint64 total) {
        active();
        // A declared length above the limit ends the transfer before the body comes.
        if (total > limit && !tooLarge) {
            tooLarge = true;
            r->abort();
        }
    });
    QObject::connect(r, &QNetworkReply::readyRead, &frame, [&body, &tooLarge, limit, r, active] {
        active();
        if (tooLarge)
            return;
        body += r->readAll();
        if (body.size() > limit) {
            tooLarge = true;
            r->abort();
        }
    });
    idle.start(options.timeout);
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    overall.start(std::max(left, std::chrono::milliseconds(1)));

    if (!reply->isFinished())
        co_await qCoro(r, &QNetworkReply::finished);
    idle.stop();
    overall.stop();
    throwIfCancelled(token);
    if (timedOut)
        throw SystemError::network(SystemError::NetworkCode::TimedOut, QStringLiteral("The request timed out."));
    if (!tooLarge) {
        body += reply->readAll();
        tooLarge = body.size() > limit;
    }
    if (tooLarge)
        throw SystemError::network(SystemError::NetworkCode::ResponseTooLarge,
            QStringLiteral("The reply is larger than %1 bytes.").arg(options.maxResponseBytes));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Qt rewinds the body for a 307 or 308 even when it is to follow no redirect; a
    // single-send body refuses, and the redirect is still the answer. Any other refused
    // rewind was Qt's attempt to send again after a dropped connection.
    const bool redirectOfSingleSend
        = error == QNetworkReply::ContentReSendError && (status.toInt() == 307 || status.toInt() == 308);
    if (error == QNetworkReply::ContentReSendError && !redirectOfSingleSend)
        throw SystemError::network(
            SystemError::NetworkCode::NetworkConnectionLost, QStringLiteral("The network connection was lost."));
    if (!redirectOfSingleSend && (!status.isValid() || isTransportFailure(error))) {
        if (error == QNetworkReply::OperationCanceledError)
            throw CancellationError();
        throw SystemError::network(classify(error), reply->errorString());
    }
    HttpResponse response;
    response.status = status.toInt();
    response.body = body;
    response.headers = reply->rawHeaderPairs();
    if (error != QNetworkReply::NoError && !redirectOfSingleSend)
        response.errorString = reply->errorString();
    co_return response;
}

} // namespace

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool isSameOrigin(const QUrl &origin, const QUrl &target)
{
    const QString scheme = origin.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return origin.isValid() && target.isValid() && !origin.host().isEmpty()
        && target.scheme().compare(scheme, Qt::CaseInsensitive) == 0
        && target.host().compare(origin.host(), Qt::CaseInsensitive) == 0
        && target.port(defaultPort) == origin.port(defaultPort);
}

QCoro::Task<HttpResponse> sendHttpRequest(
    QNetworkAccessManager *network, QNetworkRequest request, HttpRequestOptions options, std::stop_token token)
{
    throwIfCancelled(token);
    for (const QByteArray &name : request.rawHeaderList()) {
        if (hasControlByte(request.rawHeader(name)))
            throw SystemError(SystemError::Domain::Other,
                QStringLiteral("请求头 %1 里含有换行符或其他控制字符，请求没有发出。").arg(QString::fromLatin1(name)));
    }
    // Redirects are followed here, hop by hop, never by Qt: its own following may send the
    // first request twice on a kept-alive connection, and it rewinds single-send bodies.
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    const bool callerTakesRedirects = policy.isValid() && policy.toInt() == QNetworkRequest::ManualRedirectPolicy;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // Uncompressed replies: the limits then count what arrives and what is kept, and Qt
    // inflates nothing in its own buffers first (its brotli decoding in 6.4 also stops at
    // 4 MiB and reports success).
    if (!request.hasRawHeader("Accept-Encoding"))
        request.setRawHeader("Accept-Encoding", "identity");

    const QUrl origin = request.url();
    const auto deadline = std::chrono::steady_clock::now() + std::max(options.totalTimeout, options.timeout);
    for (int hop = 0;; ++hop) {
        HttpResponse response;
        response = co_await exchange(network, request, options, deadline, token);
        throwIfCancelled(token);
        const QByteArray location = response.header("Location");
        if (callerTakesRedirects || !isFollowedRedirect(response.status) || location.isEmpty())
            co_return response;
        const QUrl target = request.url().resolved(QUrl::fromEncoded(location));
        if (!isSameOrigin(origin, target))
            throw SystemError::network(SystemError::NetworkCode::RedirectRefused,
                QStringLiteral("服务器要求把请求转到另一个地址；为了不把密钥交给别处，没有跟随。"));
        if (hop >= maxRedirects)
            throw SystemError::network(
                SystemError::NetworkCode::BadServerResponse, QStringLiteral("The server redirected too many times."));
        // Only 307 and 308 repeat the method and body; the others continue with a GET.
        if (response.status != 307 && response.status != 308 && options.verb != "HEAD") {
            options.verb = "GET";
            options.body.clear();
            request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
        }
        request.setUrl(target);
    }
}

} // namespace kelvark
