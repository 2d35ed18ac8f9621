#pragma once

#include "card/LookupDraft.h"
#include "lookup/ChatService.h"
#include "lookup/ChatServiceError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace kelvark {

// Turns one English text into a LookupDraft with one chat-completions call, and checks
// whether a key is accepted, for DeepSeek or any OpenAI-compatible service (a local one
// included). Holds the service, its key and the two endpoint addresses; each call reads
// them once at its start, so a lookup and a connection test may run at the same time and
// a change of service applies to the next call.
class ChatServiceClient
{
public:
    static constexpr std::chrono::milliseconds lookupTimeout {25000};
    static constexpr std::chrono::milliseconds connectionTestTimeout {20000};
    // Limits on silence; the overall caps end a reply that trickles on and on.
    static constexpr std::chrono::milliseconds lookupTotalTimeout {60000};
    static constexpr std::chrono::milliseconds connectionTestTotalTimeout {40000};
    static constexpr std::chrono::milliseconds retryDelay {350};
    // A card reply is a few KB (max_tokens caps the content near 4 KB); the model list a
    // few KB too. Anything above this is not an answer and is not read further.
    static constexpr qint64 maxReplyBytes = 1024 * 1024;
    static constexpr int maxTokens = 950;

    // The environment variable that may name another service address (a compatible
    // gateway, a local test server); AppSettings reads it, a refusal names it.
    static constexpr const char *baseUrlVariable = "QUILLMERE_DEEPSEEK_BASE_URL";
    static QString defaultBaseUrl();
    static QString defaultModel();

    // DeepSeek. baseUrl: the service address (empty = the service's own); model: the chat
    // model (blank = the standard one).
    ChatServiceClient(QNetworkAccessManager *network, QString apiKey, const QString &baseUrl = defaultBaseUrl(),
        const QString &model = QString());
    // Any service; model blank = the service's default.
    ChatServiceClient(
        QNetworkAccessManager *network, ChatService service, QString apiKey, const QString &model = QString());

    QString apiKey() const { return m_apiKey; }
    void setApiKey(const QString &apiKey) { m_apiKey = apiKey; }

    const ChatService &service() const { return m_service; }
    // From the next call on; the key is the caller's to replace (each service has its own).
    void setService(ChatService service, const QString &model = QString());
    // Whether a call needs a key: a service on this machine runs without one.
    bool needsKey() const;
    // Whether the service once refused JSON mode (lookups then ask without it).
    bool jsonModeRefused() const { return m_jsonModeRefused; }

    QUrl endpoint() const { return m_endpoint; }
    QUrl modelsEndpoint() const { return m_modelsEndpoint; }
    // Why the base URL given was refused; empty when it was not.
    QString baseUrlRefusal() const { return m_baseUrlRefusal; }

    // Shorter limits for tests; the defaults are the service's.
    void setTimeouts(std::chrono::milliseconds lookup, std::chrono::milliseconds connectionTest,
        std::chrono::milliseconds lookupTotal = lookupTotalTimeout);

    QCoro::Task<LookupDraft> lookup(QString text, std::stop_token token);
    // Uses the stored key when none is given.
    QCoro::Task<> testConnection(std::optional<QString> apiKey, std::stop_token token);

    // The fixed instructions sent as the first message of every lookup.
    static QString systemPrompt();
    // The model every request asks for.
    QString model() const { return m_model; }
    // DeepSeek's request.
    static QByteArray requestBody(const QString &model, const QString &text);
    // The request for a service; jsonMode: with "response_format".
    static QByteArray requestBody(const ChatService &service, const QString &model, const QString &text, bool jsonMode);
    // From the first "{" to the last "}" of the trimmed reply text; nothing when there is none.
    static std::optional<QByteArray> extractJsonObject(const QString &content);
    // The draft in the body of a successful reply; throws ChatServiceError (invalid response,
    // in the texts of the named service) or SystemError (Json). The headword is left to the
    // caller.
    static LookupDraft decodeReply(
        const QByteArray &body, const QString &serviceName = ChatServiceError::standardServiceName);
    // An https URL, or http to this machine; anything else gets a refusal text naming the
    // variable that may hold DeepSeek's address.
    static QUrl checkedBaseUrl(const QString &candidate, QString *refusal);

private:
    QNetworkAccessManager *m_network;
    ChatService m_service;
    QString m_apiKey;
    QUrl m_endpoint;
    QUrl m_modelsEndpoint;
    QString m_baseUrlRefusal;
    QString m_model;
    std::chrono::milliseconds m_lookupTimeout = lookupTimeout;
    std::chrono::milliseconds m_connectionTestTimeout = connectionTestTimeout;
    std::chrono::milliseconds m_lookupTotalTimeout = lookupTotalTimeout;
    bool m_jsonModeRefused = false;
};

} // namespace kelvark
