#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace kelvark::test {

// A chat-completions reply as DeepSeek sends it, its one message holding `content`.
inline QByteArray chatReply(const QString &content)
{
    const QJsonObject message {
        {QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), content}};
    const QJsonObject choice {{QStringLiteral("index"), 0}, {QStringLiteral("message"), message}};
    return QJsonDocument(
        QJsonObject {{QStringLiteral("id"), QStringLiteral("x")}, {QStringLiteral("choices"), QJsonArray {choice}}})
        .toJson(QJsonDocument::Compact);
}

// The same, its content the card as compact JSON.
inline QByteArray chatReply(const QJsonObject &card)
{
    return chatReply(QString::fromUtf8(QJsonDocument(card).toJson(QJsonDocument::Compact)));
}

} // namespace kelvark::test
