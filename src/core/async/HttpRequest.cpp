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

} // namespace

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QCoro::Task<HttpResponse> sendHttpRequest(QNetworkAccessManager *network, QNetworkRequest request,
                                          HttpRequestOptions options, std::stop_token token)
{
    throwIfCancelled(token);
    auto *buffer = new QBuffer();
    buffer->setData(options.body);
    buffer->open(QIODevice::ReadOnly);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        network->sendCustomRequest(request, options.verb, buffer), [](QNetworkReply *r) { r->deleteLater(); });
    buffer->setParent(reply.get());

    bool timedOut = false;
    StopSignal stop(token);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    QObject::connect(&stop, &StopSignal::stopRequestedSignal, reply.get(), &QNetworkReply::abort);
    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
        [&tooLarge, limit = options.maxResponseBytes, r = reply.get()](qint64 received, qint64 total) {
            if (received > limit || total > limit) {
                tooLarge = true;
                r->abort();
            }
        });
    timer.start(options.timeout);

    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    timer.stop();
    throwIfCancelled(token);
    if (timedOut)
        throw SystemError::network(SystemError::NetworkCode::TimedOut, QStringLiteral("The request timed out."));
    if (tooLarge)
        throw SystemError::network(SystemError::NetworkCode::ResponseTooLarge,
            QStringLiteral("The reply is larger than %1 bytes.").arg(options.maxResponseBytes));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (!status.isValid() || isTransportFailure(error)) {
        if (error == QNetworkReply::OperationCanceledError)
            throw CancellationError();
        throw SystemError::network(classify(error), reply->errorString());
    }
    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    response.headers = reply->rawHeaderPairs();
    if (error != QNetworkReply::NoError)
        response.errorString = reply->errorString();
    co_return response;
}

} // namespace kelvark
