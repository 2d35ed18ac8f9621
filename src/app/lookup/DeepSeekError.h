#pragma once

#include "support/Error.h"

#include <QString>

namespace kelvark {

// The lookup service's own failures; network, JSON and cancellation errors pass through as
// they are.
class DeepSeekError : public Error
{
public:
    enum class Case { Server, MissingAPIKey, InvalidResponse };

    static DeepSeekError server(QString message) { return DeepSeekError(Case::Server, std::move(message)); }
    static DeepSeekError missingAPIKey() { return DeepSeekError(Case::MissingAPIKey, {}); }
    static DeepSeekError invalidResponse() { return DeepSeekError(Case::InvalidResponse, {}); }

    Case errorCase() const { return m_case; }
    QString errorDescription() const override;

private:
    DeepSeekError(Case errorCase, QString message)
        : m_case(errorCase)
        , m_message(std::move(message))
    { }

    Case m_case;
    QString m_message;
};

} // namespace kelvark
