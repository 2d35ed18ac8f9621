/*
 * Holds the table of chat services and the rules for their addresses and keys. makePresets() fills
 * the table from deepSeek(), remote() and local(); presets() keeps it and preset() hands out
 * copies, which a caller can change without touching the table. checkedBaseUrl() and needsKey()
 * share isLoopbackHost(), so plain http and going without a key rest on the same idea of this
 * machine. rejectsJsonMode() judges a reply instead of a service.
 */
#include "ChatService.h"

#include <QHostAddress>

namespace kelvark::chatServices {

namespace {

// The id is copied, not moved, because the key's account is derived from it afterwards: "qwen"
// gives "qwen-api-key". Changing an id therefore also changes where its key is looked up.
ChatService remote(QString id, QString name, QString label, QString baseUrl, QString model)
{
    ChatService service;
    service.id = id;
    service.name = std::move(name);
    service.label = std::move(label);
    service.baseUrl = std::move(baseUrl);
    service.defaultModel = std::move(model);
    service.keychainAccount = id + QStringLiteral("-api-key");
    return service;
}

// Builds on remote(), so a local service has a key account too, for a server that was set up with
// a key. isLocal is what lets needsKey() answer no.
ChatService local(QString id, QString name, QString label, QString baseUrl, QString model)
{
    ChatService service
        = remote(std::move(id), std::move(name), std::move(label), std::move(baseUrl), std::move(model));
    service.isLocal = true;
    service.keyPlaceholder = QStringLiteral("不需要（服务设置了 Key 时再填）");
    return service;
}

QList<ChatService> makePresets()
{
    QList<ChatService> list;
    list.append(deepSeek());
    // Base URLs and models as each service documents them for OpenAI-compatible clients.
    list.append(remote(QStringLiteral("qwen"), QStringLiteral("Qwen"), QStringLiteral("通义千问 Qwen（阿里云百炼）"),
        QStringLiteral("https://dashscope.aliyuncs.com/compatible-mode/v1"), QStringLiteral("qwen-plus")));
    list.append(remote(QStringLiteral("kimi"), QStringLiteral("Kimi"), QStringLiteral("Kimi（月之暗面 Moonshot）"),
        QStringLiteral("https://api.moonshot.cn/v1"), QStringLiteral("moonshot-v1-8k")));
    ChatService glm = remote(QStringLiteral("zhipu"), QStringLiteral("智谱 GLM"), QStringLiteral("智谱 GLM"),
        QStringLiteral("https://open.bigmodel.cn/api/paas/v4"), QStringLiteral("glm-4-flash"));
    // It documents no model list; a one-token request asks the same question.
    glm.connectionCheck = ChatService::ConnectionCheck::TinyChat;
    list.append(glm);
    list.append(remote(QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("OpenAI"),
        QStringLiteral("https://api.openai.com/v1"), QStringLiteral("gpt-4o-mini")));
    list.append(local(QStringLiteral("ollama"), QStringLiteral("Ollama"), QStringLiteral("Ollama（本机模型）"),
        QStringLiteral("http://127.0.0.1:11434/v1"), QStringLiteral("qwen2.5:7b")));
    // The server answers with the one model it was started with, whatever name is asked for.
    list.append(
        local(QStringLiteral("llamacpp"), QStringLiteral("llama.cpp"), QStringLiteral("llama.cpp 服务器（本机模型）"),
            QStringLiteral("http://127.0.0.1:8080/v1"), QStringLiteral("local-model")));
    list.append(local(QStringLiteral("lmstudio"), QStringLiteral("LM Studio"), QStringLiteral("LM Studio（本机模型）"),
        QStringLiteral("http://127.0.0.1:1234/v1"), QStringLiteral("qwen2.5-7b-instruct")));
    // Has no address or model of its own, and isLocal stays false: needsKey() decides from the
    // address entered.
    ChatService custom
        = remote(customId, QStringLiteral("自定义服务"), QStringLiteral("自定义（OpenAI 兼容）"), QString(), QString());
    custom.baseUrlEditable = true;
    custom.keyPlaceholder = QStringLiteral("本机服务可以不填");
    list.append(custom);
    return list;
}

} // namespace

// A given address is taken as it is; checkedBaseUrl() is not applied here.
ChatService deepSeek(const QString &baseUrl)
{
    ChatService service;
    service.id = deepSeekId;
    service.name = QStringLiteral("DeepSeek");
    service.label = QStringLiteral("DeepSeek（默认）");
    service.baseUrl = baseUrl.isEmpty() ? QStringLiteral("https://api.deepseek.com") : baseUrl;
    service.defaultModel = QStringLiteral("deepseek-v4-flash");
    service.keychainAccount = QStringLiteral("deepseek-api-key");
    service.sendsThinkingSwitch = true;
    service.retriesWithoutJsonMode = false;
    // Its model comes from the "deepseekModel" setting, which nothing in the program writes.
    service.modelEditable = false;
    return service;
}

const QList<ChatService> &presets()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<ChatService> list = makePresets();
    return list;
}

std::optional<ChatService> preset(const QString &id)
{
    for (const ChatService &service : presets()) {
        if (service.id == id)
            return service;
    }
    return std::nullopt;
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl checkedBaseUrl(const QString &candidate, QString *refusal)
{
    // Strict mode refuses a malformed address instead of repairing it; only the spaces around it
    // are forgiven.
    const QUrl url(candidate.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool acceptable = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery()
        && !url.hasFragment()
        && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host())));
    // Written on success too, so text left from an earlier call does not linger.
    if (refusal) {
        // The address may carry a password in its user part; it is not repeated here.
        *refusal = acceptable
            ? QString()
            : QStringLiteral("服务地址无效：只接受 https 地址，或指向本机（127.0.0.1、::1、localhost）的 "
                             "http 地址；地址里不能带用户名或密码。");
    }
    return acceptable ? url : QUrl();
}

bool needsKey(const ChatService &service)
{
    if (service.baseUrlEditable)
        return !checkedBaseUrl(service.baseUrl).isValid() || !isLoopbackHost(QUrl(service.baseUrl.trimmed()).host());
    return !service.isLocal;
}

// Status and body must both fit: a 400 about something else, such as an unknown model, does not
// name the member and stays an ordinary failure. The body is put in lower case first, so the
// spelling of the name may vary in case.
bool rejectsJsonMode(int status, const QByteArray &body)
{
    // The member named anywhere in the refusal: in the message, a "param" field or a
    // validation error's location, as the servers variously put it.
    return (status == 400 || status == 422) && body.toLower().contains("response_format");
}

} // namespace kelvark::chatServices
