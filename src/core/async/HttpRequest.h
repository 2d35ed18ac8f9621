#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stop_token>

class QNetworkAccessManager;

namespace kelvark {

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // The reply's own text for a failed status ("... server replied: Not Found").
    QString errorString;

    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
    bool isSuccess() const { return status >= 200 && status < 300; }
};

struct HttpRequestOptions {
    QByteArray verb = "GET";
    QByteArray body;
    // Whole-transfer limit; a reply still incomplete then ends with NetworkCode::TimedOut.
    std::chrono::milliseconds timeout{60000};
    // A reply body larger than this is cut off and ends with NetworkCode::ResponseTooLarge.
    // Every caller names its own limit, far above real use.
    qint64 maxResponseBytes = 16 * 1024 * 1024;
};

// Sends one request and resumes on the calling thread when the reply is complete.
// Any HTTP status is a response (the caller decides what a 4xx means). A transport failure
// throws SystemError with a classified NetworkCode; a stop request aborts the transfer
// and throws CancellationError. A time-out and a cancellation never look alike.
QCoro::Task<HttpResponse> sendHttpRequest(QNetworkAccessManager *network, QNetworkRequest request,
                                          HttpRequestOptions options, std::stop_token token);

} // namespace kelvark
