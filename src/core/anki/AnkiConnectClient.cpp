/*
 * Turns action names and parameters into JSON, POSTs them and unpacks the answers, with most
 * failures reported as AnkiConnectError. The public calls go through post(), which deals with
 * transport and HTTP status, and then through decodeReply(), which separates the result from the
 * error. invokeAll() wraps its calls in one invoke() of "multi" and repeats that separation for
 * each inner reply. The constructor settles the address once, and a refused one surfaces at the
 * first call. invoke() does not check the version itself, so a caller that depends on it awaits
 * requireVersion() first.
 */
#include "anki/AnkiConnectClient.h"

#include "anki/AnkiConnectError.h"
#include "async/Cancellation.h"
#include "async/HttpRequest.h"
#include "support/Error.h"
#include "support/TextRules.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>

namespace kelvark {

namespace {

bool isLoopbackHost(const QString &host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

// An error member that is neither null nor a text still says the call failed.
QString errorText(const QJsonValue &error)
{
    if (error.isString())
        return error.toString();
    // A QJsonDocument holds only an array or an object at its top, so the value is wrapped in an
    // array and the brackets are cut off again: 42 becomes [42], then 42.
    return QString::fromUtf8(QJsonDocument(QJsonArray {error}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

AnkiConnectClient::AnkiConnectClient(QNetworkAccessManager *network, const QString &address)
    : m_network(network)
{
    // On refusal m_address stays empty, which is what post() tests before it sends anything.
    try {
        m_address = acceptedAddress(address);
    } catch (const AnkiConnectError &) {
        m_refusedAddress = address;
    }
}

QUrl AnkiConnectClient::acceptedAddress(const QString &value)
{
    const QString trimmed = text::trim(value);
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("http") || !isLoopbackHost(url.host())
        || !url.userInfo().isEmpty())
        throw AnkiConnectError::addressRefused(url.isValid() ? url.toDisplayString(QUrl::RemoveUserInfo) : trimmed);
    QUrl accepted = url;
    if (accepted.path().isEmpty())
        accepted.setPath(QStringLiteral("/"));
    accepted.setQuery(QString());
    accepted.setFragment(QString());
    return accepted;
}

QString AnkiConnectClient::shownAddress() const
{
    // An address without a port shows 80, the http default that the request uses too.
    return m_address.host() + u':' + QString::number(m_address.port(80));
}

QJsonObject AnkiConnectClient::requestBody(const QString &action, const QJsonObject &params)
{
    QJsonObject body {{QStringLiteral("action"), action}, {QStringLiteral("version"), apiVersion}};
    if (!params.isEmpty())
        body.insert(QStringLiteral("params"), params);
    return body;
}

QJsonValue AnkiConnectClient::decodeReply(const QByteArray &body, const QString &address)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw AnkiConnectError::notAnkiConnect(address);
    const QJsonObject object = document.object();
    // Both members must be there, even if null: a null result with a null error is a successful
    // call, while a result without an error member counts as another service.
    if (!object.contains(QLatin1String("result")) || !object.contains(QLatin1String("error")))
        throw AnkiConnectError::notAnkiConnect(address);
    const QJsonValue error = object.value(QLatin1String("error"));
    if (!error.isNull())
        throw AnkiConnectError::refused(errorText(error));
    return object.value(QLatin1String("result"));
}

// body and token are taken by value because the coroutine still needs them after a suspension,
// when the caller's own objects may be gone.
QCoro::Task<QByteArray> AnkiConnectClient::post(QByteArray body, std::stop_token token)
{
    if (m_address.isEmpty())
        throw AnkiConnectError::addressRefused(m_refusedAddress);
    QNetworkRequest request(m_address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The add-on never redirects; whatever does is not it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    HttpRequestOptions options;
    options.verb = "POST";
    options.body = std::move(body);
    options.timeout = callTimeout;
    options.totalTimeout = callTotalTimeout;
    options.maxResponseBytes = maxReplyBytes;
    // A note added twice is what Anki's duplicate check is for, but a lost reply is better
    // answered by our own next attempt than by a silent resend.
    options.transportMayResend = false;
    HttpResponse response;
    try {
        response = co_await sendHttpRequest(m_network, request, options, token);
    } catch (const SystemError &error) {
        // Only the failures with a message of their own are translated; any other SystemError goes
        // on unchanged. A connection lost halfway is reported like one never made.
        switch (error.networkCode()) {
        case SystemError::NetworkCode::CannotConnectToHost:
        case SystemError::NetworkCode::NetworkConnectionLost:
            throw AnkiConnectError::notRunning(shownAddress());
        case SystemError::NetworkCode::TimedOut:
            throw AnkiConnectError::noReply();
        case SystemError::NetworkCode::ResponseTooLarge:
            throw AnkiConnectError::replyTooLarge(maxReplyBytes);
        default:
            throw;
        }
    }
    // A stop requested while the reply was coming in wins over the reply, even over one with a bad
    // status.
    throwIfCancelled(token);
    if (!response.isSuccess())
        throw AnkiConnectError::notAnkiConnect(shownAddress());
    co_return response.body;
}

QCoro::Task<qint64> AnkiConnectClient::requireVersion(std::stop_token token)
{
    // (GCC 12 cannot keep a string literal's array alive across co_await: locals only.)
    const QByteArray request = QJsonDocument(requestBody(QStringLiteral("version"), {})).toJson(QJsonDocument::Compact);
    const QByteArray reply = co_await post(request, token);
    // Before version 6 the add-on answered with the bare result.
    QJsonParseError parseError;
    // The brackets let a bare number parse as an array: 5 becomes [5] and is reported as too old,
    // version 5. An answer in the newer shape becomes an array holding one object, which is no
    // number, and goes on to decodeReply().
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + reply + "]", &parseError);
    if (parseError.error == QJsonParseError::NoError && document.array().size() == 1
        && document.array().first().isDouble())
        throw AnkiConnectError::tooOld(document.array().first().toInteger());
    const QJsonValue version = decodeReply(reply, shownAddress());
    if (!version.isDouble())
        throw AnkiConnectError::notAnkiConnect(shownAddress());
    if (version.toInteger() < apiVersion)
        throw AnkiConnectError::tooOld(version.toInteger());
    co_return version.toInteger();
}

QCoro::Task<QJsonValue> AnkiConnectClient::invoke(QString action, QJsonObject params, std::stop_token token)
{
    const QByteArray request = QJsonDocument(requestBody(action, params)).toJson(QJsonDocument::Compact);
    const QByteArray reply = co_await post(request, token);
    co_return decodeReply(reply, shownAddress());
}

QCoro::Task<QList<AnkiActionResult>> AnkiConnectClient::invokeAll(QList<AnkiAction> actions, std::stop_token token)
{
    QJsonArray calls;
    for (const AnkiAction &action : actions)
        calls.append(requestBody(action.action, action.params));
    const QString multi = QStringLiteral("multi");
    const QJsonObject params {{QStringLiteral("actions"), calls}};
    const QJsonValue result = co_await invoke(multi, params, token);
    const QJsonArray replies = result.toArray();
    // Replies are matched to actions by position alone, so a different count makes the whole batch
    // unreadable. isArray() still matters for an empty batch, where toArray() of a non-array has
    // size 0 as well.
    if (!result.isArray() || replies.size() != actions.size())
        throw AnkiConnectError::invalidReply();
    QList<AnkiActionResult> results;
    results.reserve(replies.size());
    for (const QJsonValue &reply : replies) {
        // Each call of a batch answers in the shape of its own version: {result, error}.
        const QJsonObject object = reply.toObject();
        if (!reply.isObject() || !object.contains(QLatin1String("error")))
            throw AnkiConnectError::invalidReply();
        const QJsonValue error = object.value(QLatin1String("error"));
        AnkiActionResult outcome;
        outcome.result = object.value(QLatin1String("result"));
        // One failed call does not throw, so the results of its neighbours still reach the caller.
        if (!error.isNull())
            outcome.error = errorText(error);
        results.append(outcome);
    }
    co_return results;
}

} // namespace kelvark
