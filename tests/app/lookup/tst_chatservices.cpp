// The OpenAI-compatible services beside DeepSeek, each family against a local server that
// speaks its protocol: an online service with a key, a local server without one, and a
// service without JSON mode. DeepSeek's own protocol is tst_deepseekclient's.
#include "lookup/ChatService.h"
#include "lookup/ChatServiceClient.h"
#include "lookup/ChatServiceError.h"
#include "support/AwaitTask.h"
#include "support/ChatReply.h"
#include "support/Error.h"
#include "support/TestHttpServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace kelvark;
using namespace kelvark::test;

namespace {

const QString cardObject
    = QStringLiteral(R"({"itemType":"word","headword":"resilient","chineseDefinition":"有韧性的","tags":["性格"]})");

ScriptedReply reply(int status, const QByteArray &body)
{
    return ScriptedReply {.status = status, .body = body.toStdString()};
}

QByteArray errorBody(const QString &message)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("error"), QJsonObject {{QStringLiteral("message"), message}}}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.bodyBytes()).object();
}

// The failure's text, empty on success.
template<typename Run> QString failureOf(Run run)
{
    try {
        run();
    } catch (const Error &error) {
        return error.errorDescription();
    }
    return {};
}

} // namespace

class ChatServicesTest : public QObject
{
    Q_OBJECT

    // Network access declared after the server, so gone first (its keep-alive connection
    // would hold up the server's shutdown).
    struct ClientUnderTest {
        std::unique_ptr<QNetworkAccessManager> network = std::make_unique<QNetworkAccessManager>();
        std::unique_ptr<ChatServiceClient> client;
        ChatServiceClient *operator->() const { return client.get(); }
    };

    // The preset, its address moved to the local server (its own path kept after the port).
    static ChatService presetAt(const QString &id, const TestHttpServer &server)
    {
        ChatService service = *chatServices::preset(id);
        const QUrl own(service.baseUrl.isEmpty() ? QStringLiteral("http://x/v1") : service.baseUrl);
        service.baseUrl = server.url(own.path()).toString();
        return service;
    }
    static ClientUnderTest clientFor(const ChatService &service, const QString &key, const QString &model = QString())
    {
        ClientUnderTest underTest;
        underTest.client = std::make_unique<ChatServiceClient>(underTest.network.get(), service, key, model);
        return underTest;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Where a key may go: https anywhere, plain http only to this machine, never an
    // address that carries credentials.
    void baseUrlRule_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https service") << QStringLiteral("https://dashscope.aliyuncs.com/compatible-mode/v1") << true;
        QTest::newRow("https with a port") << QStringLiteral("https://llm.example.cn:8443/v1") << true;
        QTest::newRow("padded with blanks") << QStringLiteral("  https://api.openai.com/v1\n") << true;
        QTest::newRow("http to 127.0.0.1") << QStringLiteral("http://127.0.0.1:11434/v1") << true;
        QTest::newRow("http to 127.1.2.3") << QStringLiteral("http://127.1.2.3:8080/v1") << true;
        QTest::newRow("http to ::1") << QStringLiteral("http://[::1]:1234/v1") << true;
        QTest::newRow("http to localhost") << QStringLiteral("http://localhost:1234/v1") << true;
        QTest::newRow("http to LOCALHOST") << QStringLiteral("http://LOCALHOST:1234/v1") << true;
        QTest::newRow("http to the local network") << QStringLiteral("http://192.168.1.20:11434/v1") << false;
        QTest::newRow("http to 0.0.0.0") << QStringLiteral("http://0.0.0.0:11434/v1") << false;
        QTest::newRow("http to a remote host") << QStringLiteral("http://api.openai.com/v1") << false;
        QTest::newRow("http to a name that starts like loopback")
            << QStringLiteral("http://127.0.0.1.example.com/v1") << false;
        QTest::newRow("http to a name that ends like localhost") << QStringLiteral("http://evil-localhost/v1") << false;
        QTest::newRow("user and password") << QStringLiteral("https://me:secret@llm.example.cn/v1") << false;
        QTest::newRow("user name only") << QStringLiteral("https://secret@llm.example.cn/v1") << false;
        QTest::newRow("password to loopback") << QStringLiteral("http://me:secret@127.0.0.1:8080/v1") << false;
        QTest::newRow("a query") << QStringLiteral("https://llm.example.cn/v1?key=secret") << false;
        QTest::newRow("a fragment") << QStringLiteral("https://llm.example.cn/v1#secret") << false;
        QTest::newRow("another scheme") << QStringLiteral("ftp://127.0.0.1/v1") << false;
        QTest::newRow("no scheme") << QStringLiteral("api.openai.com/v1") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void baseUrlRule()
    {
        QFETCH(QString, candidate);
        QFETCH(bool, accepted);
        QString refusal;
        QCOMPARE(chatServices::checkedBaseUrl(candidate, &refusal).isValid(), accepted);
        QCOMPARE(refusal.isEmpty(), accepted);
        QVERIFY(!refusal.contains(QStringLiteral("secret")));
    }

    // Which services run without a key.
    void keyRule_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("customUrl");
        QTest::addColumn<bool>("needsKey");
        QTest::newRow("DeepSeek") << QStringLiteral("deepseek") << QString() << true;
        QTest::newRow("Qwen") << QStringLiteral("qwen") << QString() << true;
        QTest::newRow("OpenAI") << QStringLiteral("openai") << QString() << true;
        QTest::newRow("Ollama") << QStringLiteral("ollama") << QString() << false;
        QTest::newRow("llama.cpp") << QStringLiteral("llamacpp") << QString() << false;
        QTest::newRow("LM Studio") << QStringLiteral("lmstudio") << QString() << false;
        QTest::newRow("custom on this machine")
            << QStringLiteral("custom") << QStringLiteral("http://127.0.0.1:9/v1") << false;
        QTest::newRow("custom online") << QStringLiteral("custom") << QStringLiteral("https://llm.example.cn/v1")
                                       << true;
        QTest::newRow("custom refused") << QStringLiteral("custom") << QStringLiteral("http://llm.example.cn/v1")
                                        << true;
        QTest::newRow("custom not set") << QStringLiteral("custom") << QString() << true;
    }
    void keyRule()
    {
        QFETCH(QString, id);
        QFETCH(QString, customUrl);
        QFETCH(bool, needsKey);
        ChatService service = *chatServices::preset(id);
        if (service.baseUrlEditable)
            service.baseUrl = customUrl;
        QCOMPARE(chatServices::needsKey(service), needsKey);
    }

    void jsonModeRefusal_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("refused");
        QTest::newRow("400 naming it in the message")
            << 400 << errorBody(QStringLiteral("Unsupported parameter: response_format")) << true;
        QTest::newRow("400 naming it as the parameter")
            << 400 << QByteArray(R"({"error":{"message":"invalid value","param":"response_format"}})") << true;
        QTest::newRow("422 validation error")
            << 422 << QByteArray(R"({"detail":[{"loc":["body","Response_Format"],"msg":"extra fields"}]})") << true;
        QTest::newRow("400 as plain text") << 400 << QByteArray("response_format is not supported") << true;
        QTest::newRow("400 about something else") << 400 << errorBody(QStringLiteral("model not found")) << false;
        QTest::newRow("401 naming it") << 401 << errorBody(QStringLiteral("response_format: bad key")) << false;
        QTest::newRow("500 naming it") << 500 << QByteArray("response_format") << false;
    }
    void jsonModeRefusal()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, refused);
        QCOMPARE(chatServices::rejectsJsonMode(status, body), refused);
    }

    // Every preset: a base URL the rule accepts, an own keyring entry, a default model.
    void presetsAreUsable()
    {
        QStringList accounts;
        for (const ChatService &service : chatServices::presets()) {
            QVERIFY(!accounts.contains(service.keychainAccount));
            accounts.append(service.keychainAccount);
            if (service.id == chatServices::customId)
                continue;
            QVERIFY2(chatServices::checkedBaseUrl(service.baseUrl).isValid(), qPrintable(service.id));
            QVERIFY(!service.defaultModel.isEmpty());
            QCOMPARE(service.isLocal, chatServices::isLoopbackHost(QUrl(service.baseUrl).host()));
        }
        QCOMPARE(chatServices::presets().first().id, QStringLiteral("deepseek"));
        QCOMPARE(chatServices::preset(QStringLiteral("deepseek"))->keychainAccount, QStringLiteral("deepseek-api-key"));
        QCOMPARE(chatServices::preset(QStringLiteral("ollama"))->baseUrl, QStringLiteral("http://127.0.0.1:11434/v1"));
        QVERIFY(!chatServices::preset(QStringLiteral("nonsense")));
    }

    // The request of each family: the same prompt and card rules, DeepSeek's switch only
    // for DeepSeek, the key only where there is one, the service's own path kept.
    void requestOfEachFamily_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("model");
        QTest::addColumn<std::string>("path");
        QTest::addColumn<std::string>("authorization");
        QTest::addColumn<QString>("sentModel");
        QTest::newRow("Qwen with its default model") << QStringLiteral("qwen") << QStringLiteral(" sk-qwen\n")
                                                     << QString() << std::string("/compatible-mode/v1/chat/completions")
                                                     << std::string("Bearer sk-qwen") << QStringLiteral("qwen-plus");
        QTest::newRow("Kimi with a model of the user's")
            << QStringLiteral("kimi") << QStringLiteral("sk-kimi") << QStringLiteral(" kimi-k2.6 ")
            << std::string("/v1/chat/completions") << std::string("Bearer sk-kimi") << QStringLiteral("kimi-k2.6");
        QTest::newRow("Zhipu") << QStringLiteral("zhipu") << QStringLiteral("k.zhipu") << QString()
                               << std::string("/api/paas/v4/chat/completions") << std::string("Bearer k.zhipu")
                               << QStringLiteral("glm-4-flash");
        QTest::newRow("Ollama without a key")
            << QStringLiteral("ollama") << QString() << QStringLiteral("llama3.2")
            << std::string("/v1/chat/completions") << std::string() << QStringLiteral("llama3.2");
        QTest::newRow("LM Studio with a key it was set up with")
            << QStringLiteral("lmstudio") << QStringLiteral("lm-key") << QString()
            << std::string("/v1/chat/completions") << std::string("Bearer lm-key")
            << QStringLiteral("qwen2.5-7b-instruct");
    }
    void requestOfEachFamily()
    {
        QFETCH(QString, id);
        QFETCH(QString, key);
        QFETCH(QString, model);
        QFETCH(std::string, path);
        QFETCH(std::string, authorization);
        QFETCH(QString, sentModel);
        TestHttpServer server;
        // The reply as local models often give it: fenced, with a sentence around it.
        server.enqueue(
            reply(200, chatReply(QStringLiteral("好的：\n```json\n") + cardObject + QStringLiteral("\n```"))));
        auto client = clientFor(presetAt(id, server), key, model);
        const LookupDraft draft = awaitTask(client->lookup(QStringLiteral(" resilient "), {}));
        QCOMPARE(draft.headword, QStringLiteral("resilient"));
        QCOMPARE(draft.chineseDefinition, QStringLiteral("有韧性的"));

        const auto requests = server.requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].path, path);
        QCOMPARE(requests[0].header("Authorization"), authorization);
        const QJsonObject body = bodyOf(requests[0]);
        QCOMPARE(
            QStringList(body.keys()), (QStringList {"max_tokens", "messages", "model", "response_format", "stream"}));
        QCOMPARE(body.value("model").toString(), sentModel);
        QCOMPARE(body.value("response_format").toObject(), (QJsonObject {{"type", "json_object"}}));
        const QJsonArray messages = body.value("messages").toArray();
        QCOMPARE(messages[0].toObject().value("content").toString(), ChatServiceClient::systemPrompt());
        QCOMPARE(messages[1].toObject().value("content").toString(), QStringLiteral(" resilient "));
    }

    // A service without JSON mode is asked again at once without it, the reply read by the
    // same rules; later lookups leave it out from the start. DeepSeek is never asked again.
    void serviceWithoutJsonMode()
    {
        TestHttpServer server;
        server.setHandler([](const RecordedRequest &request) {
            if (bodyOf(request).contains(QStringLiteral("response_format")))
                return reply(400, errorBody(QStringLiteral("'response_format' is not supported by this model")));
            return reply(200, chatReply(QStringLiteral("Here is the card: ") + cardObject + QStringLiteral(" Enjoy!")));
        });
        auto client = clientFor(presetAt(QStringLiteral("llamacpp"), server), QString());
        QCOMPARE(
            awaitTask(client->lookup(QStringLiteral("resilient"), {})).chineseDefinition, QStringLiteral("有韧性的"));
        QVERIFY(client->jsonModeRefused());
        QCOMPARE(server.requestCount(), size_t(2));
        QVERIFY(bodyOf(server.requests()[0]).contains(QStringLiteral("response_format")));
        QVERIFY(!bodyOf(server.requests()[1]).contains(QStringLiteral("response_format")));

        awaitTask(client->lookup(QStringLiteral("gist"), {}));
        QCOMPARE(server.requestCount(), size_t(3));
        QVERIFY(!bodyOf(server.requests()[2]).contains(QStringLiteral("response_format")));

        // Another service starts with JSON mode again.
        client->setService(presetAt(QStringLiteral("ollama"), server));
        QVERIFY(!client->jsonModeRefused());

        TestHttpServer deepSeekServer;
        deepSeekServer.enqueue(reply(400, errorBody(QStringLiteral("response_format is not supported"))));
        auto deepSeek = clientFor(chatServices::deepSeek(deepSeekServer.url().toString()), QStringLiteral("sk-test"));
        QCOMPARE(failureOf([&] { awaitTask(deepSeek->lookup(QStringLiteral("word"), {})); }),
            QStringLiteral("response_format is not supported"));
        QCOMPARE(deepSeekServer.requestCount(), size_t(1));
    }

    // The same texts as DeepSeek's, with the service's name; the fallback and the retry
    // after a passing failure each happen once at most.
    void errorsInTheSameTexts_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QList<QByteArray>>("bodies");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("requestCount");
        const QByteArray noJsonMode = errorBody(QStringLiteral("response_format unsupported"));
        QTest::newRow("no key for an online service")
            << QStringLiteral("qwen") << QStringLiteral(" \n") << QList<int> {} << QList<QByteArray> {}
            << QStringLiteral("请先在设置里填写 Qwen API Key。") << 0;
        QTest::newRow("502 twice") << QStringLiteral("kimi") << QStringLiteral("sk") << QList<int> {502, 502}
                                   << QList<QByteArray> {"", ""} << QStringLiteral("Kimi 请求失败：HTTP 502") << 2;
        QTest::newRow("401 with the service's message")
            << QStringLiteral("openai") << QStringLiteral("sk") << QList<int> {401}
            << QList<QByteArray> {errorBody(QStringLiteral("Incorrect API key provided"))}
            << QStringLiteral("Incorrect API key provided") << 1;
        QTest::newRow("no braces in the content")
            << QStringLiteral("zhipu") << QStringLiteral("k") << QList<int> {200}
            << QList<QByteArray> {chatReply(QStringLiteral("I cannot help with that."))}
            << QStringLiteral("智谱 GLM 返回内容无法解析。") << 1;
        QTest::newRow("JSON mode refused, then busy twice")
            << QStringLiteral("ollama") << QString() << QList<int> {400, 503, 503}
            << QList<QByteArray> {noJsonMode, "", ""} << QStringLiteral("Ollama 请求失败：HTTP 503") << 3;
        QTest::newRow("JSON mode refused, then the content is not a card")
            << QStringLiteral("lmstudio") << QString() << QList<int> {400, 200}
            << QList<QByteArray> {noJsonMode, chatReply(QStringLiteral("{\"examples\":\"none\"}"))}
            << QStringLiteral("LM Studio 返回内容无法解析。") << 2;
    }
    void errorsInTheSameTexts()
    {
        QFETCH(QString, id);
        QFETCH(QString, key);
        QFETCH(QList<int>, statuses);
        QFETCH(QList<QByteArray>, bodies);
        QFETCH(QString, failure);
        QFETCH(int, requestCount);
        TestHttpServer server;
        for (qsizetype i = 0; i < statuses.size(); ++i)
            server.enqueue(reply(statuses[i], bodies[i]));
        auto client = clientFor(presetAt(id, server), key);
        QCOMPARE(failureOf([&] { awaitTask(client->lookup(QStringLiteral("word"), {})); }), failure);
        QCOMPARE(server.requestCount(), size_t(requestCount));
    }

    // "测试连接": the model list where the service has one (no key for a local server), a
    // one-token request where it has none; refusals in the same texts.
    void connectionTestOfEachFamily_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("status");
        QTest::addColumn<std::string>("method");
        QTest::addColumn<std::string>("path");
        QTest::addColumn<std::string>("authorization");
        QTest::addColumn<QString>("failure");
        QTest::newRow("Qwen accepted") << QStringLiteral("qwen") << QStringLiteral("sk-q") << 200 << std::string("GET")
                                       << std::string("/compatible-mode/v1/models") << std::string("Bearer sk-q")
                                       << QString();
        QTest::newRow("Ollama without a key") << QStringLiteral("ollama") << QString() << 200 << std::string("GET")
                                              << std::string("/v1/models") << std::string() << QString();
        QTest::newRow("llama.cpp refusing")
            << QStringLiteral("llamacpp") << QString() << 401 << std::string("GET") << std::string("/v1/models")
            << std::string() << QStringLiteral("llama.cpp 鉴权失败：HTTP 401");
        QTest::newRow("Zhipu by a one-token request")
            << QStringLiteral("zhipu") << QStringLiteral("k.z") << 200 << std::string("POST")
            << std::string("/api/paas/v4/chat/completions") << std::string("Bearer k.z") << QString();
        QTest::newRow("Zhipu refusing") << QStringLiteral("zhipu") << QStringLiteral("k.z") << 401
                                        << std::string("POST") << std::string("/api/paas/v4/chat/completions")
                                        << std::string("Bearer k.z") << QStringLiteral("智谱 GLM 鉴权失败：HTTP 401");
    }
    void connectionTestOfEachFamily()
    {
        QFETCH(QString, id);
        QFETCH(QString, key);
        QFETCH(int, status);
        QFETCH(std::string, method);
        QFETCH(std::string, path);
        QFETCH(std::string, authorization);
        QFETCH(QString, failure);
        TestHttpServer server;
        server.enqueue(reply(status, status == 200 ? QByteArray(R"({"object":"list","data":[]})") : QByteArray()));
        auto client = clientFor(presetAt(id, server), QString());
        QCOMPARE(failureOf([&] { awaitTask(client->testConnection(key, {})); }), failure);
        const auto requests = server.requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].method, method);
        QCOMPARE(requests[0].path, path);
        QCOMPARE(requests[0].header("Authorization"), authorization);
        if (method == "POST") {
            const QJsonObject body = bodyOf(requests[0]);
            QCOMPARE(body.value("max_tokens"), QJsonValue(1));
            QCOMPARE(body.value("model").toString(), QStringLiteral("glm-4-flash"));
        }
    }

    // A custom service at a refused address sends nothing, its key included.
    void refusedCustomAddressSendsNothing()
    {
        ChatService custom = *chatServices::preset(chatServices::customId);
        custom.baseUrl = QStringLiteral("http://llm.example.cn/v1");
        QNetworkAccessManager network;
        ChatServiceClient client(&network, custom, QStringLiteral("sk-custom"));
        QVERIFY(!client.endpoint().isValid());
        QVERIFY(client.needsKey());
        const QString failure = failureOf([&] { awaitTask(client.lookup(QStringLiteral("word"), {})); });
        QVERIFY(failure.startsWith(QStringLiteral("服务地址无效")));
        QCOMPARE(failureOf([&] { awaitTask(client.testConnection(std::nullopt, {})); }), failure);

        // At an accepted address but with no model named: asked for, nothing sent.
        TestHttpServer server;
        custom.baseUrl = server.url(QStringLiteral("/v1")).toString();
        client.setService(custom);
        QCOMPARE(failureOf([&] { awaitTask(client.lookup(QStringLiteral("word"), {})); }),
            QStringLiteral("请先在设置里填写 自定义服务 的模型名称。"));
        QCOMPARE(server.requestCount(), size_t(0));
    }

    // A key never follows a redirect to another origin, whichever service it belongs to.
    void keyStaysWithTheService()
    {
        ClosingTcpServer elsewhere;
        TestHttpServer server;
        const std::string target = elsewhere.url(QStringLiteral("/steal")).toString().toStdString();
        server.setHandler([target](const RecordedRequest &) {
            ScriptedReply redirect {.status = 307};
            redirect.headers = {{"Location", target}};
            return redirect;
        });
        auto client = clientFor(presetAt(QStringLiteral("openai"), server), QStringLiteral("sk-openai"));
        QVERIFY(!failureOf([&] { awaitTask(client->lookup(QStringLiteral("word"), {})); }).isEmpty());
        QCOMPARE(elsewhere.connectionCount(), 0);
        QCOMPARE(server.requestCount(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(ChatServicesTest)
#include "tst_chatservices.moc"
