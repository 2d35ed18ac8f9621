/*
 * Builds the speech errors and words them for the user. The constructor is private, so errors come
 * from the named factories, which fill in just the values their case needs; errorDescription()
 * then picks the text by case. The base URL error is a separate type that carries the refused
 * value.
 */
#include "speech/ElevenLabsSpeechError.h"

namespace kelvark {

ElevenLabsSpeechError::ElevenLabsSpeechError(Case errorCase, int statusCode, QString message)
    : m_case(errorCase)
    , m_statusCode(statusCode)
    , m_message(std::move(message))
{ }

ElevenLabsSpeechError ElevenLabsSpeechError::server(int statusCode, QString message)
{
    return ElevenLabsSpeechError(Case::Server, statusCode, std::move(message));
}

ElevenLabsSpeechError ElevenLabsSpeechError::missingAPIKey()
{
    return ElevenLabsSpeechError(Case::MissingAPIKey);
}

ElevenLabsSpeechError ElevenLabsSpeechError::invalidResponse()
{
    return ElevenLabsSpeechError(Case::InvalidResponse);
}

ElevenLabsSpeechError ElevenLabsSpeechError::replyTooLarge(qint64 limitBytes)
{
    ElevenLabsSpeechError error(Case::ReplyTooLarge);
    // Set afterwards because the constructor does not take it; in the other cases it stays 0.
    error.m_limitBytes = limitBytes;
    return error;
}

QString ElevenLabsSpeechError::errorDescription() const
{
    switch (m_case) {
    case Case::Server:
        return u"ElevenLabs 请求失败（HTTP "_qs + QString::number(m_statusCode) + u"）："_qs + m_message;
    case Case::MissingAPIKey:
        return u"请先填写 ElevenLabs API Key。"_qs;
    case Case::InvalidResponse:
        return u"ElevenLabs 返回了无法读取的响应。"_qs;
    case Case::ReplyTooLarge:
        // Whole megabytes, rounded down: a limit of 20 * 1024 * 1024 bytes reads as 20.
        return u"ElevenLabs 返回的数据超过 %1 MB，已停止接收。"_qs.arg(m_limitBytes / (1024 * 1024));
    }
    return {};
}

bool isMissingVoicesReadPermission(const std::exception &error)
{
    // The pointer form of the cast gives null for an unrelated type, so any exception may be
    // passed in and simply yields false.
    const auto *speech = dynamic_cast<const ElevenLabsSpeechError *>(&error);
    return speech && speech->errorCase() == ElevenLabsSpeechError::Case::Server && speech->statusCode() == 401
        && speech->message().contains(QLatin1String("voices_read"), Qt::CaseInsensitive);
}

ElevenLabsBaseUrlError::ElevenLabsBaseUrlError(QString value)
    : m_value(std::move(value))
{ }

QString ElevenLabsBaseUrlError::errorDescription() const
{
    return u"QUILLMERE_ELEVENLABS_BASE_URL 无效：只接受 https 地址，或指向本机（127.0.0.1、::1、localhost）的 http 地址（当前值："_qs
        + m_value + u"）。"_qs;
}

} // namespace kelvark
