#pragma once

#include "support/Error.h"

#include <QString>

namespace kelvark {

// The chat service's own failures, in the same texts for every service (its name in them);
// network, JSON and cancellation errors pass through as they are.
class ChatServiceError : public Error
{
public:
    enum class Case { Server, MissingAPIKey, InvalidResponse, ReplyTooLarge };

    static inline const QString standardServiceName = QStringLiteral("DeepSeek");

    static ChatServiceError server(QString message) { return ChatServiceError(Case::Server, std::move(message)); }
    static ChatServiceError missingAPIKey(QString serviceName = standardServiceName)
    {
        return ChatServiceError(Case::MissingAPIKey, {}, std::move(serviceName));
    }
    static ChatServiceError invalidResponse(QString serviceName = standardServiceName)
    {
        return ChatServiceError(Case::InvalidResponse, {}, std::move(serviceName));
    }
    // The reply passed the client's limit and was not read further.
    static ChatServiceError replyTooLarge(qint64 limitBytes, QString serviceName = standardServiceName)
    {
        ChatServiceError error(Case::ReplyTooLarge, {}, std::move(serviceName));
        error.m_limitBytes = limitBytes;
        return error;
    }

    Case errorCase() const { return m_case; }
    QString errorDescription() const override;

private:
    ChatServiceError(Case errorCase, QString message, QString serviceName = standardServiceName)
        : m_case(errorCase)
        , m_message(std::move(message))
        , m_serviceName(std::move(serviceName))
    { }

    Case m_case;
    QString m_message;
    QString m_serviceName;
    qint64 m_limitBytes = 0;
};

} // namespace kelvark
