/*
 * Builds chat-completions and model-list requests, sends them, and turns the replies into a
 * LookupDraft or an exception. The constructor derives both endpoints from one checked base
 * address; a refused address leaves them invalid, and its refusal text is thrown when a call is
 * made. A lookup checks key and endpoint, serialises the prompt and the text, sends at most twice,
 * then unwraps the reply in layers: the service's envelope, the first choice's text, the JSON
 * object inside that text, the draft. The connection test shares the key checks and send(), but
 * judges by HTTP status alone.
 */
#include "DeepSeekClient.h"

#include "async/Cancellation.h"
#include "async/HttpRequest.h"
#include "async/Sleep.h"
#include "lookup/DeepSeekError.h"
#include "support/CredentialText.h"
#include "support/Error.h"
#include "support/TextRules.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkRequest>

namespace kelvark {

namespace {

// Byte for byte what the service is told; the tests compare it with their own copy.
constexpr char systemPromptText[] = R"PROMPT(你是给中文母语者使用的英文生词卡片助手。只返回 JSON，不要 Markdown。

按输入判断 itemType 为 word、phrase 或 sentence。如果输入是一整句，不要抽取其中的词组，itemType 必须是 sentence。headword 必须和用户输入完全一致，不要抽取、缩短、改写或纠正原文。释义、英文解释、例句和语境说明都围绕完整输入文本。examples 每条都要包含英文例句和自然中文解释。

relatedWords 用来帮助扩展记忆：sameRoot 给同词根或同构词家族词，synonyms 给近义词，antonyms 给反义词。每组 0-4 个，格式用 "英文 - 简短中文说明"。如果是整句，围绕句子里最值得学习的核心表达给相关词，不要改变 headword。

JSON 字段必须完全如下：
{
  "itemType": "",
  "headword": "",
  "pronunciation": "音标或空字符串",
  "partOfSpeech": "",
  "chineseDefinition": "准确自然的中文释义，尽量简洁",
  "englishExplanation": "简洁英文解释",
  "examples": [
    {
      "english": "自然英文例句",
      "chinese": "对应中文解释"
    }
  ],
  "roots": "词根、构词或搭配；没有则空字符串",
  "usageNotes": "语境、语气、常见误区；没有则空字符串",
  "tags": ["2-4 个短标签"],
  "relatedWords": {
    "sameRoot": ["0-4 个"],
    "synonyms": ["0-4 个"],
    "antonyms": ["0-4 个"]
  }
})PROMPT";

const QString standardModel = QStringLiteral("deepseek-v4-flash");

// Picks the transport failures that lookup() may answer with a second sending; any code not listed
// ends the lookup at once.
bool isRetryable(SystemError::NetworkCode code)
{
    using Code = SystemError::NetworkCode;
    switch (code) {
    case Code::TimedOut:
    case Code::CannotConnectToHost:
    case Code::NetworkConnectionLost:
    case Code::NotConnectedToInternet:
    case Code::DnsLookupFailed:
        return true;
    default:
        return false;
    }
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

SystemError decodingError(const QString &message)
{
    return SystemError(SystemError::Domain::Json, message);
}

// Used for the service's envelope, where a syntax error stays a Json SystemError with the parser's
// code and offset. The model's own text goes through decodeDraft(), which reports such an error as
// an invalid response.
QJsonDocument parseJson(const QByteArray &bytes)
{
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw SystemError(SystemError::Domain::Json,
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format (%1 at offset %2).")
                .arg(parseError.errorString())
                .arg(parseError.offset),
            parseError.error);
    return document;
}

// The content of the first choice of a chat-completions reply; every member on the way is
// required, other members are ignored.
std::optional<QString> firstChoiceContent(const QByteArray &body)
{
    const QJsonDocument document = parseJson(body);
    if (!document.isObject())
        throw decodingError(QStringLiteral("The data couldn’t be read: the reply is not a JSON object."));
    const QJsonValue choices = document.object().value(QLatin1String("choices"));
    if (!choices.isArray())
        throw decodingError(QStringLiteral("The data couldn’t be read: \"choices\" is missing or not an array."));
    const QJsonArray list = choices.toArray();
    std::optional<QString> first;
    // The whole array is checked even after the first content is found, so a malformed second
    // choice rejects the reply. An empty array passes the loop and returns nothing, which
    // decodeReply() turns into an invalid response.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonValue message = list.at(i).toObject().value(QLatin1String("message"));
        // toObject() gives an empty object for any other type, so the lookup above cannot fail and
        // both levels can be tested here together.
        if (!list.at(i).isObject() || !message.isObject())
            throw decodingError(
                QStringLiteral("The data couldn’t be read: choice %1 has no \"message\" object.").arg(i));
        const QJsonValue content = message.toObject().value(QLatin1String("content"));
        if (!content.isString())
            throw decodingError(QStringLiteral("The data couldn’t be read: choice %1 has no \"content\" text.").arg(i));
        if (!first)
            first = content.toString();
    }
    return first;
}

// The service's own message from an error body, when the body has one.
std::optional<QString> apiErrorMessage(const QByteArray &body)
{
    // Never throws for a body it cannot use: the HTTP status has already failed by then, and an
    // HTML error page, for example, must lead to the caller's status text and not to a JSON error.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue error = document.object().value(QLatin1String("error"));
    if (!error.isObject())
        return std::nullopt;
    const QJsonValue message = error.toObject().value(QLatin1String("message"));
    if (!message.isString())
        return std::nullopt;
    return message.toString();
}

// The model's object, read with the card model's lenient rules; anything else is not a draft.
LookupDraft decodeDraft(const QByteArray &object)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(object, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw DeepSeekError::invalidResponse();
    try {
        return LookupDraft::fromJson(document.object());
    } catch (const SystemError &) {
        // A well-formed object that the card model rejects counts as a bad answer from the
        // service, just like broken syntax.
        throw DeepSeekError::invalidResponse();
    }
}

// A key read from an old keyring entry may still hold a line break: it never reaches a header.
void throwIfUnusable(const QString &key)
{
    if (hasControlCharacters(key))
        throw UnusableCredentialError(UnusableCredentialError::Kind::APIKey);
}

// The one request of a call; a reply above the limit becomes the service's own error.
QCoro::Task<HttpResponse> send(
    QNetworkAccessManager *network, QNetworkRequest request, HttpRequestOptions options, std::stop_token token)
{
    try {
        HttpResponse response;
        response = co_await sendHttpRequest(network, request, options, token);
        co_return response;
    } catch (const SystemError &error) {
        // Only the size limit falls through to the throw below; other errors leave unchanged so
        // that lookup() can still read their network code. The replacement is a DeepSeekError,
        // which the SystemError handler in lookup() does not catch, so an oversized reply is not
        // requested again.
        if (error.networkCode() != SystemError::NetworkCode::ResponseTooLarge)
            throw;
    }
    throw DeepSeekError::replyTooLarge(options.maxResponseBytes);
}

// Expects a key already trimmed and passed through throwIfUnusable(), since it is written into the
// raw header as it is.
QNetworkRequest makeRequest(const QUrl &url, const QString &key)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    return request;
}

} // namespace

QString DeepSeekClient::defaultBaseUrl()
{
    return QStringLiteral("https://api.deepseek.com");
}

QString DeepSeekClient::defaultModel()
{
    return standardModel;
}

// Does not throw for a bad address: the object stays usable for its key and settings, and
// baseUrlRefusal() tells why calls will fail.
DeepSeekClient::DeepSeekClient(
    QNetworkAccessManager *network, QString apiKey, const QString &baseUrl, const QString &model)
    : m_network(network)
    , m_apiKey(std::move(apiKey))
    , m_model(text::trim(model).isEmpty() ? standardModel : text::trim(model))
{
    const QString base = baseUrl.isEmpty() ? defaultBaseUrl() : baseUrl;
    const QUrl url = checkedBaseUrl(base, &m_baseUrlRefusal);
    if (url.isValid()) {
        // Trailing slashes go first so that the joined path has no double slash: "/v1/" becomes
        // "/v1" and then "/v1/chat/completions", while an empty path gives "/chat/completions".
        QString path = url.path();
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        QUrl chat = url;
        chat.setPath(path + QStringLiteral("/chat/completions"));
        QUrl models = url;
        models.setPath(path + QStringLiteral("/models"));
        m_endpoint = chat;
        m_modelsEndpoint = models;
    }
}

void DeepSeekClient::setTimeouts(
    std::chrono::milliseconds lookup, std::chrono::milliseconds connectionTest, std::chrono::milliseconds lookupTotal)
{
    // The overall cap of the connection test is not among these; testConnection() takes it from
    // the class constant.
    m_lookupTimeout = lookup;
    m_connectionTestTimeout = connectionTest;
    m_lookupTotalTimeout = lookupTotal;
}

QString DeepSeekClient::systemPrompt()
{
    return QString::fromUtf8(systemPromptText);
}

QByteArray DeepSeekClient::requestBody(const QString &model, const QString &text)
{
    const QJsonArray messages {
        QJsonObject {{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), systemPrompt()}},
        QJsonObject {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}},
    };
    // With streaming off the reply is one JSON document, which is what decodeReply() parses. JSON
    // mode asks for a bare object, though extractJsonObject() still tolerates text around it.
    const QJsonObject body {
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), messages},
        {QStringLiteral("stream"), false},
        {QStringLiteral("response_format"), QJsonObject {{QStringLiteral("type"), QStringLiteral("json_object")}}},
        {QStringLiteral("thinking"), QJsonObject {{QStringLiteral("type"), QStringLiteral("disabled")}}},
        {QStringLiteral("max_tokens"), maxTokens},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

std::optional<QByteArray> DeepSeekClient::extractJsonObject(const QString &content)
{
    const QString trimmed = text::trim(content);
    const qsizetype first = trimmed.indexOf(QLatin1Char('{'));
    const qsizetype last = trimmed.lastIndexOf(QLatin1Char('}'));
    // A lone "}" before the first "{" would give a negative length, so it counts as no object.
    if (first < 0 || last < 0 || last < first)
        return std::nullopt;
    // For the content ok {"a":1} end, first is 3 and last is 9, so 7 characters remain: {"a":1}.
    // The span is not checked for balance: two objects side by side, or an answer cut off after an
    // inner "}", come out whole and fail in decodeDraft().
    return trimmed.mid(first, last - first + 1).toUtf8();
}

LookupDraft DeepSeekClient::decodeReply(const QByteArray &body)
{
    // Faults in the envelope leave as Json SystemErrors from here; faults in the model's answer
    // become invalidResponse() below.
    const std::optional<QString> content = firstChoiceContent(body);
    if (!content)
        throw DeepSeekError::invalidResponse();
    const std::optional<QByteArray> object = extractJsonObject(*content);
    if (!object)
        throw DeepSeekError::invalidResponse();
    return decodeDraft(*object);
}

QUrl DeepSeekClient::checkedBaseUrl(const QString &candidate, QString *refusal)
{
    // Strict mode makes a malformed address invalid instead of quietly repairing it.
    const QUrl url(candidate, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A query or fragment would survive into both endpoints, because the constructor replaces only
    // the path. Plain http is limited to this machine since the key travels in a header of every
    // request.
    const bool acceptable = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery()
        && !url.hasFragment()
        && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host())));
    if (acceptable) {
        if (refusal)
            refusal->clear();
        return url;
    }
    if (refusal) {
        // The address may carry a password in its user part; it is not repeated here.
        *refusal = QStringLiteral(
            "DeepSeek 服务地址无效：%1 只接受 https 地址，或指向本机（127.0.0.1、::1、localhost）的 http 地址。")
                       .arg(QLatin1String(baseUrlVariable));
    }
    // An invalid QUrl is the sign of refusal that the constructor tests for.
    return {};
}

QCoro::Task<LookupDraft> DeepSeekClient::lookup(QString text, std::stop_token token)
{
    // The key is copied into the request before the first co_await, so a setApiKey() during the
    // wait affects later lookups only, not this one's retry.
    const QString key = text::trim(m_apiKey);
    if (key.isEmpty())
        throw DeepSeekError::missingAPIKey();
    throwIfUnusable(key);
    if (!m_endpoint.isValid())
        throw DeepSeekError::server(m_baseUrlRefusal);

    QNetworkRequest request = makeRequest(m_endpoint, key);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Every sending is a paid request: Qt may not add one of its own to the retry below.
    const HttpRequestOptions options {.verb = "POST",
        .body = requestBody(m_model, text),
        .timeout = m_lookupTimeout,
        .maxResponseBytes = maxReplyBytes,
        .totalTimeout = m_lookupTotalTimeout,
        .transportMayResend = false};

    HttpResponse response;
    // Two attempts at most: both retry conditions require attempt 1, so the second pass ends in
    // the break or in a throw. For example, 503 then 200 succeeds, while 503 twice throws the
    // service's message or the text with HTTP 503.
    for (int attempt = 1;; ++attempt) {
        // C++ forbids co_await inside a catch handler, so the handler only sets this flag and the
        // pause happens after it.
        bool retry = false;
        try {
            response = co_await send(m_network, request, options, token);
        } catch (const SystemError &error) {
            if (attempt != 1 || error.domain() != SystemError::Domain::Network || !isRetryable(error.networkCode()))
                throw;
            retry = true;
        }
        // Comes before the response is judged, so a cancelled lookup is neither sent again nor
        // reported as a service failure.
        throwIfCancelled(token);
        if (!retry) {
            if (response.isSuccess())
                break;
            // Rate limiting and server-side failures may pass; other statuses, such as 401 for a
            // rejected key, would be the same the second time.
            if (attempt == 1 && (response.status == 429 || (response.status >= 500 && response.status <= 599))) {
                retry = true;
            } else {
                const std::optional<QString> message = apiErrorMessage(response.body);
                throw DeepSeekError::server(
                    message ? *message : QStringLiteral("DeepSeek 请求失败：HTTP %1").arg(response.status));
            }
        }
        // The next pass hands over the same request and options, so the time limits start afresh
        // for it.
        co_await sleepFor(retryDelay, token);
        throwIfCancelled(token);
    }

    LookupDraft draft = decodeReply(response.body);
    // Whatever headword the model returned is replaced by the user's own text, so a shortened or
    // corrected one never reaches the card.
    draft.headword = text::trim(text);
    co_return draft;
}

QCoro::Task<> DeepSeekClient::testConnection(std::optional<QString> apiKey, std::stop_token token)
{
    // A key that is given but blank does not fall back to the stored one; it ends as a missing
    // key.
    const QString key = text::trim(apiKey.value_or(m_apiKey));
    if (key.isEmpty())
        throw DeepSeekError::missingAPIKey();
    throwIfUnusable(key);
    if (!m_modelsEndpoint.isValid())
        throw DeepSeekError::server(m_baseUrlRefusal);

    const QNetworkRequest request = makeRequest(m_modelsEndpoint, key);
    // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
    const HttpRequestOptions options {.verb = "GET",
        .timeout = m_connectionTestTimeout,
        .maxResponseBytes = maxReplyBytes,
        .totalTimeout = connectionTestTotalTimeout};
    HttpResponse response;
    // Sent once, with no retry, so a passing network failure reaches the caller directly.
    response = co_await send(m_network, request, options, token);
    throwIfCancelled(token);
    // Any success status means the key was accepted; the body is read only for an error message.
    if (!response.isSuccess()) {
        const std::optional<QString> message = apiErrorMessage(response.body);
        throw DeepSeekError::server(
            message ? *message : QStringLiteral("DeepSeek 鉴权失败：HTTP %1").arg(response.status));
    }
}

} // namespace kelvark
