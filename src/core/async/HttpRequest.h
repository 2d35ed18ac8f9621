#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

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
    // Inactivity limit: when no byte is sent or received for this long, the request ends
    // with NetworkCode::TimedOut. A slow but steady reply is not cut off by it.
    std::chrono::milliseconds timeout {60000};
    // A reply body larger than this is cut off and ends with NetworkCode::ResponseTooLarge.
    // Every caller names its own limit, far above real use.
    qint64 maxResponseBytes = 16 * 1024 * 1024;
    // Overall cap however steadily bytes trickle in (NetworkCode::TimedOut as well); never
    // shorter than timeout.
    std::chrono::milliseconds totalTimeout {std::chrono::minutes(5)};
    // Qt's HTTP layer sends a request again by itself when the connection drops before the
    // reply. A request that costs money turns this off: a dropped connection then ends with
    // NetworkCode::NetworkConnectionLost and the caller's own retry rule decides.
    bool transportMayResend = true;
    // Sends "Expect: 100-continue" with the body. Qt 6.4 sends the headers and a body of
    // more than a few kilobytes in two writes without TCP_NODELAY, so the body waits for
    // the server's delayed acknowledgement (40 ms on Linux) unless the server answers the
    // headers first: with this header it does, at once, with "100 Continue". Qt sends the
    // body without waiting for that answer, so a server that ignores the header costs
    // nothing; one that refuses it answers 417.
    bool expectContinue = false;
};

// Sends one request and resumes on the calling thread when the reply is complete.
// Any HTTP status is a response (the caller decides what a 4xx means). A transport failure
// throws SystemError with a classified NetworkCode; a stop request aborts the transfer
// and throws CancellationError. A time-out and a cancellation never look alike.
//
// Redirects are followed only within the request's origin (isSameOrigin); any other
// target ends with NetworkCode::RedirectRefused before a byte goes there, since the
// request's headers carry credentials. A request set to ManualRedirectPolicy gets the 3xx
// as its response. A header value with a control character is never sent (SystemError of
// Domain::Other).
QCoro::Task<HttpResponse> sendHttpRequest(
    QNetworkAccessManager *network, QNetworkRequest request, HttpRequestOptions options, std::stop_token token);

// Same scheme, host and port (default ports filled in), so also never https to http.
bool isSameOrigin(const QUrl &origin, const QUrl &target);

} // namespace kelvark
