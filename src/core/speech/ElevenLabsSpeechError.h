#pragma once

#include "support/Error.h"

#include <QString>

#include <exception>

namespace kelvark {

class ElevenLabsSpeechError : public Error
{
public:
    enum class Case { Server, MissingAPIKey, InvalidResponse, ReplyTooLarge };

    static ElevenLabsSpeechError server(int statusCode, QString message);
    static ElevenLabsSpeechError missingAPIKey();
    static ElevenLabsSpeechError invalidResponse();
    // The reply passed the client's limit for it and was not read further.
    static ElevenLabsSpeechError replyTooLarge(qint64 limitBytes);

    Case errorCase() const { return m_case; }
    int statusCode() const { return m_statusCode; }
    QString message() const { return m_message; }
    QString errorDescription() const override;

    friend bool operator==(const ElevenLabsSpeechError &a, const ElevenLabsSpeechError &b)
    {
        return a.m_case == b.m_case && a.m_statusCode == b.m_statusCode && a.m_message == b.m_message
            && a.m_limitBytes == b.m_limitBytes;
    }

private:
    explicit ElevenLabsSpeechError(Case errorCase, int statusCode = 0, QString message = {});

    Case m_case;
    int m_statusCode;
    QString m_message;
    qint64 m_limitBytes = 0;
};

// A 401 whose message names the "voices_read" permission: the key works for speech but
// may not list the account's voices.
bool isMissingVoicesReadPermission(const std::exception &error);

// The base URL was refused (not https, and not plain http to this machine).
class ElevenLabsBaseUrlError : public Error
{
public:
    explicit ElevenLabsBaseUrlError(QString value);
    QString errorDescription() const override;

private:
    QString m_value;
};

} // namespace kelvark
