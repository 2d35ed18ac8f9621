#pragma once

#include "support/Error.h"

#include <QString>

namespace kelvark {

// The lookup service's own failures; network, JSON and cancellation errors pass through as
// they are.
class DeepSeekError : public Error
{
public:
    enum class Case { Server, MissingAPIKey, InvalidResponse, ReplyTooLarge };

    static DeepSeekError server(QString message) { return DeepSeekError(Case::Server, std::move(message)); }
    static DeepSeekError missingAPIKey() { return DeepSeekError(Case::MissingAPIKey, {}); }
    static DeepSeekError invalidResponse() { return DeepSeekError(Case::InvalidResponse, {}); }
    // The reply passed the client's limit and was not read further.
    static DeepSeekError replyTooLarge(qint64 limitBytes)
    {
        DeepSeekError error(Case::ReplyTooLarge, {});
        error.m_limitBytes = limitBytes;
        return error;
    }

    Case errorCase() const { return m_case; }
    QString errorDescription() const override;

private:
    DeepSeekError(Case errorCase, QString message)
        : m_case(errorCase)
        , m_message(std::move(message))
    { }

    Case m_case;
    QString m_message;
    qint64 m_limitBytes = 0;
};

} // namespace kelvark
