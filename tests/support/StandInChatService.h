#pragma once

// A chat service on this machine chosen as the program's custom service, answering every
// lookup with one card: for tests that run the real program without DeepSeek.

#include "support/ChatReply.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <string>

namespace kelvark::test {

// Answers with the card "serendipity" (机缘巧合) and writes the choice into the settings
// file as the settings window stores it; false when the file cannot be written.
inline bool useAsCustomChatService(TestHttpServer &server)
{
    const QByteArray reply = chatReply(QStringLiteral(
        "```json\n{\"itemType\":\"word\",\"headword\":\"serendipity\",\"chineseDefinition\":\"机缘巧合\"}\n```"));
    server.setHandler([reply](const RecordedRequest &) {
        return ScriptedReply {200, std::string(reply.constData(), size_t(reply.size()))};
    });
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"))
        + QStringLiteral("/Kelvark");
    if (!QDir().mkpath(config))
        return false;
    QFile settings(config + QStringLiteral("/quillmere-english.conf"));
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    const QByteArray written = "[General]\nKelvark.chatService=custom\nKelvark.chatService.custom.baseURL="
        + server.url(QStringLiteral("/v1")).toString().toUtf8() + "\nKelvark.chatService.custom.model=qwen2.5:7b\n";
    return settings.write(written) == written.size();
}

} // namespace kelvark::test
