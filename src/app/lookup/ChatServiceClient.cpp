/*
 * Sends one text to a chat-completions service and turns the reply into a LookupDraft; a second,
 * smaller request checks that the service accepts the key. setService() settles the model and both
 * endpoints or leaves a refusal text, and the calls check these before they send. A lookup then
 * builds the body, sends it through send(), repeats it for some failures and hands the successful
 * body to decodeReply(). That unwraps two layers of JSON: the service's envelope, then the object
 * inside the model's text. The flag for refused JSON mode is the only member a lookup writes.
 */
#include "ChatServiceClient.h"

#include "async/Cancellation.h"
#include "async/HttpRequest.h"
#include "async/Sleep.h"
#include "lookup/ChatServiceError.h"
#include "support/CredentialText.h"
#include "support/Error.h"
#include "support/TextRules.h"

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

// Failures to reach the host or hold the connection may pass, so lookup() repeats the request once
// for them. Every other code falls to the default and is reported at once.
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

SystemError decodingError(const QString &message)
{
    return SystemError(SystemError::Domain::Json, message);
}

// Keeps the parser's error code and offset in the exception, so a broken envelope surfaces as a
// Json SystemError, unlike broken model text, which decodeDraft() reports as an invalid response.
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
    // Stays empty when the array has no elements; decodeReply() turns that into an invalid
    // response.
    std::optional<QString> first;
    // Goes through the whole list although only the first content is kept: a malformed second
    // choice fails the reply even when the first is good.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonValue message = list.at(i).toObject().value(QLatin1String("message"));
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
    // Does not throw on a malformed body, because it runs while another failure is being reported;
    // the callers then fall back to a text with the HTTP status.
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
LookupDraft decodeDraft(const QByteArray &object, const QString &serviceName)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(object, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw ChatServiceError::invalidResponse(serviceName);
    // A Json object with the wrong content gets the same error as text that is no JSON, so callers
    // see one failure for an unusable model answer.
    try {
        return LookupDraft::fromJson(document.object());
    } catch (const SystemError &) {
        throw ChatServiceError::invalidResponse(serviceName);
    }
}

// A key read from an old keyring entry may still hold a line break: it never reaches a header.
void throwIfUnusable(const QString &key)
{
    // Callers trim the key first, so what is caught here is a control character left within it.
    if (hasControlCharacters(key))
        throw UnusableCredentialError(UnusableCredentialError::Kind::APIKey);
}

// The one request of a call; a reply above the limit becomes the service's own error.
QCoro::Task<HttpResponse> send(QNetworkAccessManager *network, QNetworkRequest request, HttpRequestOptions options,
    QString serviceName, std::stop_token token)
{
    // The parameters are taken by value because a coroutine keeps only its own copies across a
    // suspension; a reference could outlive what it refers to.
    try {
        HttpResponse response;
        response = co_await sendHttpRequest(network, request, options, token);
        co_return response;
    } catch (const SystemError &error) {
        // Only the size failure falls through to the throw at the end; other errors, a timeout for
        // instance, go on unchanged, so lookup() can still read their network code and decide on a
        // retry.
        if (error.networkCode() != SystemError::NetworkCode::ResponseTooLarge)
            throw;
    }
    throw ChatServiceError::replyTooLarge(options.maxResponseBytes, serviceName);
}

// A local server without a key gets no Authorization header at all.
QNetworkRequest makeRequest(const QUrl &url, const QString &key)
{
    QNetworkRequest request(url);
    if (!key.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    return request;
}

// The endpoints under a base URL, its own path kept (a gateway's "/v1", DashScope's
// "/compatible-mode/v1").
QUrl endpointUnder(const QUrl &base, const QString &path)
{
    // Trailing slashes go first because path brings its own: "/v1/" and "/models" give
    // "/v1/models", not "/v1//models". A base path of "/" shrinks to nothing and gives "/models".
    QString basePath = base.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    QUrl url = base;
    url.setPath(basePath + path);
    return url;
}

} // namespace

QString ChatServiceClient::defaultBaseUrl()
{
    return chatServices::deepSeek().baseUrl;
}

QString ChatServiceClient::defaultModel()
{
    return chatServices::deepSeek().defaultModel;
}

// Builds the DeepSeek service around the address and leaves the rest to the general constructor.
ChatServiceClient::ChatServiceClient(
    QNetworkAccessManager *network, QString apiKey, const QString &baseUrl, const QString &model)
    : ChatServiceClient(network, chatServices::deepSeek(baseUrl), std::move(apiKey), model)
{ }

ChatServiceClient::ChatServiceClient(
    QNetworkAccessManager *network, ChatService service, QString apiKey, const QString &model)
    : m_network(network)
    , m_apiKey(std::move(apiKey))
{
    // The model, endpoints and refusal are set in one place, so a new client and a later change of
    // service follow the same rules.
    setService(std::move(service), model);
}

void ChatServiceClient::setService(ChatService service, const QString &model)
{
    m_service = std::move(service);
    // Can still end up empty when the service has no default model; lookup() refuses to send in
    // that case.
    m_model = text::trim(model).isEmpty() ? m_service.defaultModel : text::trim(model);
    // The refusal was learned from the previous service and says nothing about the new one.
    m_jsonModeRefused = false;
    // Both addresses are cleared before the check, so a refused base URL cannot leave the old
    // service's endpoints in use. They are valid together or invalid together.
    m_endpoint = QUrl();
    m_modelsEndpoint = QUrl();
    // DeepSeek goes through this class's own check for the sake of its refusal text, which names
    // the environment variable; other services take the text of the shared check.
    const QUrl url = m_service.id == chatServices::deepSeekId
        ? checkedBaseUrl(m_service.baseUrl, &m_baseUrlRefusal)
        : chatServices::checkedBaseUrl(m_service.baseUrl, &m_baseUrlRefusal);
    if (url.isValid()) {
        m_endpoint = endpointUnder(url, QStringLiteral("/chat/completions"));
        m_modelsEndpoint = endpointUnder(url, QStringLiteral("/models"));
    }
}

bool ChatServiceClient::needsKey() const
{
    return chatServices::needsKey(m_service);
}

void ChatServiceClient::setTimeouts(
    std::chrono::milliseconds lookup, std::chrono::milliseconds connectionTest, std::chrono::milliseconds lookupTotal)
{
    // Read when a call builds its options, so a request already under way keeps its old limits.
    // The overall cap of a connection test is a constant and is not changed here.
    m_lookupTimeout = lookup;
    m_connectionTestTimeout = connectionTest;
    m_lookupTotalTimeout = lookupTotal;
}

QString ChatServiceClient::systemPrompt()
{
    return QString::fromUtf8(systemPromptText);
}

QByteArray ChatServiceClient::requestBody(const QString &model, const QString &text)
{
    return requestBody(chatServices::deepSeek(), model, text, true);
}

QByteArray ChatServiceClient::requestBody(
    const ChatService &service, const QString &model, const QString &text, bool jsonMode)
{
    // The instructions come first and the text follows as a separate user message, passed on
    // exactly as given.
    const QJsonArray messages {
        QJsonObject {{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), systemPrompt()}},
        QJsonObject {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}},
    };
    // Streaming is off because decodeReply() needs the whole reply as one JSON document.
    QJsonObject body {
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), messages},
        {QStringLiteral("stream"), false},
        {QStringLiteral("max_tokens"), maxTokens},
    };
    // Left out entirely when off, so a service that rejects the member does not see it.
    // extractJsonObject() then has to find the object in whatever text comes back.
    if (jsonMode)
        body.insert(
            QStringLiteral("response_format"), QJsonObject {{QStringLiteral("type"), QStringLiteral("json_object")}});
    if (service.sendsThinkingSwitch)
        body.insert(QStringLiteral("thinking"), QJsonObject {{QStringLiteral("type"), QStringLiteral("disabled")}});
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

std::optional<QByteArray> ChatServiceClient::extractJsonObject(const QString &content)
{
    const QString trimmed = text::trim(content);
    // Drops anything the model wrote around the object: in 'Sure: {"a":1}!' the braces are at 6
    // and 12, so 7 characters from 6 are kept. Two objects in a row come out as one span, which
    // decodeDraft() rejects as invalid JSON.
    const qsizetype first = trimmed.indexOf(QLatin1Char('{'));
    const qsizetype last = trimmed.lastIndexOf(QLatin1Char('}'));
    // The last test covers a closing brace that comes before the first opening one, as in "} {",
    // where the length would be negative.
    if (first < 0 || last < 0 || last < first)
        return std::nullopt;
    return trimmed.mid(first, last - first + 1).toUtf8();
}

LookupDraft ChatServiceClient::decodeReply(const QByteArray &body, const QString &serviceName)
{
    const std::optional<QString> content = firstChoiceContent(body);
    if (!content)
        throw ChatServiceError::invalidResponse(serviceName);
    const std::optional<QByteArray> object = extractJsonObject(*content);
    if (!object)
        throw ChatServiceError::invalidResponse(serviceName);
    return decodeDraft(*object, serviceName);
}

QUrl ChatServiceClient::checkedBaseUrl(const QString &candidate, QString *refusal)
{
    const QUrl url = chatServices::checkedBaseUrl(candidate);
    // A valid address writes an empty text, so a refusal from an earlier check does not linger in
    // the same string.
    if (refusal) {
        // The address may carry a password in its user part; it is not repeated here.
        *refusal = url.isValid() ? QString()
                                 : QStringLiteral("DeepSeek 服务地址无效：%1 只接受 https 地址，或指向本机（127.0.0.1、"
                                                  "::1、localhost）的 http 地址。")
                                       .arg(QLatin1String(baseUrlVariable));
    }
    return url;
}

QCoro::Task<LookupDraft> ChatServiceClient::lookup(QString text, std::stop_token token)
{
    // What this call uses, whatever the settings change meanwhile.
    const ChatService service = m_service;
    const QString model = m_model;
    const QUrl endpoint = m_endpoint;
    const QString refusal = m_baseUrlRefusal;
    // Trimmed before the test, so a key of blanks counts as missing. The checks from here on run
    // before anything is sent.
    const QString key = text::trim(m_apiKey);
    if (key.isEmpty() && needsKey())
        throw ChatServiceError::missingAPIKey(service.name);
    throwIfUnusable(key);
    if (!endpoint.isValid())
        throw ChatServiceError::server(refusal);
    // Only the custom service has no default model to fall back on.
    if (model.isEmpty())
        throw ChatServiceError::server(QStringLiteral("请先在设置里填写 %1 的模型名称。").arg(service.name));

    QNetworkRequest request = makeRequest(endpoint, key);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Starts without JSON mode only when this service allows that fallback and has already refused
    // the mode once.
    bool jsonMode = !(service.retriesWithoutJsonMode && m_jsonModeRefused);
    // Every sending is a paid request: Qt may not add one of its own to the retry below.
    HttpRequestOptions options {.verb = "POST",
        .body = requestBody(service, model, text, jsonMode),
        .timeout = m_lookupTimeout,
        .maxResponseBytes = maxReplyBytes,
        .totalTimeout = m_lookupTotalTimeout,
        .transportMayResend = false};

    HttpResponse response;
    // One pause-and-retry for a passing failure; separately, one immediate retry without
    // JSON mode for a service that refuses it. Never more than three sendings.
    bool retried = false;
    // The longest run is, for example, 503, then a refusal of JSON mode, then 200. The first uses
    // up retried and the second turns jsonMode off; neither can happen twice, so three sendings
    // are enough.
    for (int sending = 1; sending <= 3; ++sending) {
        bool retry = false;
        try {
            response = co_await send(m_network, request, options, service.name, token);
        } catch (const SystemError &error) {
            if (retried || error.domain() != SystemError::Domain::Network || !isRetryable(error.networkCode()))
                throw;
            // Only noted here, because C++ does not allow co_await inside a catch block; the pause
            // follows below. The flag also keeps the code from reading response, which this
            // sending did not fill.
            retry = true;
        }
        // A stop requested during the request wins over its reply: nothing is decoded and no
        // further request goes out.
        throwIfCancelled(token);
        if (!retry) {
            if (response.isSuccess())
                break;
            if (jsonMode && service.retriesWithoutJsonMode
                && chatServices::rejectsJsonMode(response.status, response.body)) {
                jsonMode = false;
                // Later lookups ask without it at once.
                m_jsonModeRefused = true;
                // The body was built with response_format, so it must be rebuilt; the other
                // options stay the same for the next sending.
                options.body = requestBody(service, model, text, false);
                continue;
            }
            // Too many requests and server errors get the pause; a 404, or a second 503, is thrown
            // at once with the service's message or the status.
            if (!retried && (response.status == 429 || (response.status >= 500 && response.status <= 599))) {
                retry = true;
            } else {
                const std::optional<QString> message = apiErrorMessage(response.body);
                throw ChatServiceError::server(
                    message ? *message : QStringLiteral("%1 请求失败：HTTP %2").arg(service.name).arg(response.status));
            }
        }
        // Shared by network failures and HTTP statuses: after a timeout and a pause, a 503 is
        // final.
        retried = true;
        co_await sleepFor(retryDelay, token);
        throwIfCancelled(token);
    }
    if (!response.isSuccess()) {
        const std::optional<QString> message = apiErrorMessage(response.body);
        throw ChatServiceError::server(
            message ? *message : QStringLiteral("%1 请求失败：HTTP %2").arg(service.name).arg(response.status));
    }

    LookupDraft draft = decodeReply(response.body, service.name);
    // The input decides the headword, whatever the model returned for it.
    draft.headword = text::trim(text);
    co_return draft;
}

QCoro::Task<> ChatServiceClient::testConnection(std::optional<QString> apiKey, std::stop_token token)
{
    const ChatService service = m_service;
    const QString model = m_model;
    const QString refusal = m_baseUrlRefusal;
    // A key that is given counts even when it is empty; only nullopt falls back to the stored one.
    const QString key = text::trim(apiKey.value_or(m_apiKey));
    if (key.isEmpty() && needsKey())
        throw ChatServiceError::missingAPIKey(service.name);
    throwIfUnusable(key);
    // The check is either a GET of the model list or a minimal chat request, as the service
    // prescribes.
    const bool listModels = service.connectionCheck == ChatService::ConnectionCheck::ListModels;
    const QUrl url = listModels ? m_modelsEndpoint : m_endpoint;
    if (!url.isValid())
        throw ChatServiceError::server(refusal);

    QNetworkRequest request = makeRequest(url, key);
    QByteArray body;
    if (!listModels) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        const QJsonArray messages {QJsonObject {
            {QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), QStringLiteral("ping")}}};
        // One token is enough, since the answer's text is not read; only the status counts.
        body = QJsonDocument(QJsonObject {{QStringLiteral("model"), model}, {QStringLiteral("messages"), messages},
                                 {QStringLiteral("stream"), false}, {QStringLiteral("max_tokens"), 1}})
                   .toJson(QJsonDocument::Compact);
    }
    // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
    const HttpRequestOptions options {.verb = listModels ? QByteArray("GET") : QByteArray("POST"),
        .body = body,
        .timeout = m_connectionTestTimeout,
        .maxResponseBytes = maxReplyBytes,
        .totalTimeout = connectionTestTotalTimeout};
    HttpResponse response;
    // Sent once, with no retry: a passing network failure is reported to the caller as it is.
    response = co_await send(m_network, request, options, service.name, token);
    throwIfCancelled(token);
    if (!response.isSuccess()) {
        const std::optional<QString> message = apiErrorMessage(response.body);
        throw ChatServiceError::server(
            message ? *message : QStringLiteral("%1 鉴权失败：HTTP %2").arg(service.name).arg(response.status));
    }
}

} // namespace kelvark
