#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace kelvark {

// One chat-completions service a lookup can go to: where it is, which model it is asked
// for, where its key is kept, and the few ways its protocol differs from DeepSeek's.
struct ChatService {
    // How "测试连接" asks whether the service answers and the key is accepted.
    enum class ConnectionCheck {
        // GET base + "/models".
        ListModels,
        // A one-token chat request, for services without a model list.
        TinyChat,
    };

    // Stable name stored in the settings ("deepseek", "ollama", "custom", ...).
    QString id;
    // Short name inside the texts ("Qwen 请求失败：HTTP 502").
    QString name;
    // What the service picker shows.
    QString label;
    // Base URL; "/chat/completions" and "/models" are appended to its path.
    QString baseUrl;
    QString defaultModel;
    // The key's account under the program's keyring service.
    QString keychainAccount;
    // What the key field shows while empty.
    QString keyPlaceholder = QStringLiteral("sk-...");
    ConnectionCheck connectionCheck = ConnectionCheck::ListModels;
    // DeepSeek's own request member that turns its reasoning off; other services refuse or
    // ignore members they do not know.
    bool sendsThinkingSwitch = false;
    // Whether a refused "response_format" is asked again without it (DeepSeek has JSON mode).
    bool retriesWithoutJsonMode = true;
    // Whether the user may change the model and the base URL in the settings.
    bool modelEditable = true;
    bool baseUrlEditable = false;
    // A server on this machine (for the custom service: its address is a loopback one).
    bool isLocal = false;

    bool operator==(const ChatService &) const = default;
};

namespace chatServices {

inline const QString deepSeekId = QStringLiteral("deepseek");
inline const QString customId = QStringLiteral("custom");

// Every service the settings offer, DeepSeek first and "custom" last.
const QList<ChatService> &presets();
// The preset of that id; nothing for an unknown one.
std::optional<ChatService> preset(const QString &id);
// DeepSeek at its own address, or at the given one (a gateway, a test server).
ChatService deepSeek(const QString &baseUrl = QString());

// An https URL, or plain http to this machine (127.0.0.0/8, ::1, localhost); never one
// with a user name or password in it, a query or a fragment. Anything else gives an
// invalid URL and, through refusal, the reason in the program's words.
QUrl checkedBaseUrl(const QString &candidate, QString *refusal = nullptr);
bool isLoopbackHost(const QString &host);
// A server on this machine (a local preset, or the custom service at a loopback address)
// may run without a key; DeepSeek and the other online services never do.
bool needsKey(const ChatService &service);
// A 400/422 reply that blames the "response_format" member: the service has no JSON mode.
bool rejectsJsonMode(int status, const QByteArray &body);

} // namespace chatServices

} // namespace kelvark
