// The choice of chat service with the real parts: the settings file, the keyring of a
// private session (with-keyring.sh), the client against a local server.
#include "KeyringControl.h"
#include "StateTestDoubles.h"
#include "controllers/ChatServiceSettings.h"
#include "controllers/SettingsController.h"
#include "lookup/ChatServiceClient.h"
#include "settings/AppSettings.h"
#include "state/CardStore.h"
#include "state/Keychain.h"
#include "support/AwaitTask.h"
#include "support/ChatReply.h"
#include "support/TestHttpServer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kelvark;
using namespace kelvark::test;

namespace {

int indexOf(const QString &id)
{
    const QList<ChatService> &list = chatServices::presets();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).id == id)
            return int(i);
    }
    return -1;
}

// Every file below the test's home holding the text, the keyring's own files aside.
QStringList filesContaining(const QByteArray &needle)
{
    QStringList found;
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!path.contains(QLatin1String("/keyrings/")) && file.open(QIODevice::ReadOnly)
            && file.readAll().contains(needle))
            found.append(path);
    }
    return found;
}

// The program's start as CompositionRoot makes it: the stored choice, its own key read from
// the keyring once that answers.
struct ServiceSettingsUnderTest {
    ServiceSettingsUnderTest(QNetworkAccessManager *network, const QString &deepSeekUrl, const QString &folder,
        const QString &keychainService)
        : store(folder)
        , client(network, ChatServiceSettings::storedChoice(settings, deepSeekUrl).service, QString(),
              ChatServiceSettings::storedChoice(settings).model)
        , general(SettingsController::Services {
              .client = &client, .store = &store, .keychainService = keychainService, .libraryPath = folder})
        , chatService(ChatServiceSettings::Services {.settings = &settings,
              .client = &client,
              .keychainService = keychainService,
              .deepSeekBaseUrl = deepSeekUrl})
    {
        QObject::connect(
            &chatService, &ChatServiceSettings::serviceChanged, &general, &SettingsController::chatServiceChanged);
        chatService.readStoredKey();
    }

    AppSettings settings;
    CardStore store;
    ChatServiceClient client;
    SettingsController general;
    ChatServiceSettings chatService;
};

} // namespace

class ChatServiceSettingsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<ServiceSettingsUnderTest> m_state;
    QString m_keychainService;
    int m_serviceNumber = 0;

    ChatServiceSettings &chatService() { return m_state->chatService; }
    SettingsController &general() { return m_state->general; }
    // Started, its stored key read.
    std::unique_ptr<ServiceSettingsUnderTest> newState()
    {
        auto state = startState();
        awaitTask(state->chatService.waitForKey());
        return state;
    }
    std::unique_ptr<ServiceSettingsUnderTest> startState()
    {
        return std::make_unique<ServiceSettingsUnderTest>(
            m_network.get(), m_server->url().toString(), m_folder->path(), m_keychainService);
    }
    void choose(const QString &id)
    {
        chatService().chooseService(indexOf(id));
        awaitTask(chatService().waitForKey());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("KelvarkTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_chatservicesettings"));
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs the private session of with-keyring.sh");
    }

    void init()
    {
        QSettings().clear();
        // A keyring service of its own for every test: no test sees another's keys.
        m_keychainService = QStringLiteral("app.quillmere.services%1").arg(++m_serviceNumber);
        m_server = std::make_unique<TestHttpServer>();
        m_folder = std::make_unique<QTemporaryDir>();
        m_network = std::make_unique<QNetworkAccessManager>();
        m_state = newState();
    }

    void cleanup()
    {
        m_state.reset();
        m_network.reset();
        m_server.reset();
    }

    // Each service keeps its own key: choosing one shows and uses only its key, DeepSeek's
    // entry keeps its name, and the choice with its key is what the next start uses.
    void eachServiceHasItsOwnKeyEntry()
    {
        QCOMPARE(chatService().serviceIndex(), 0);
        QCOMPARE(general().serviceName(), QStringLiteral("DeepSeek"));
        general().setApiKeyDraft(QStringLiteral("sk-deep"));
        QVERIFY(awaitTask(general().saveAPIKeyNow()));

        QSignalSpy renamed(&general(), &SettingsController::serviceNameChanged);
        chatService().chooseService(indexOf(QStringLiteral("qwen")));
        // At once, before the keyring answers: DeepSeek's key is neither shown nor sent.
        QCOMPARE(general().apiKeyDraft(), QString());
        QCOMPARE(m_state->client.apiKey(), QString());
        QCOMPARE(general().serviceName(), QStringLiteral("Qwen"));
        QVERIFY(general().apiKeyMissing());
        awaitTask(chatService().waitForKey());
        QVERIFY(renamed.count() >= 1);
        QCOMPARE(general().apiKeyDraft(), QString());

        general().setApiKeyDraft(QStringLiteral(" sk-qwen\n"));
        QVERIFY(awaitTask(general().saveAPIKeyNow()));
        QCOMPARE(storedKeychainValue(m_keychainService, QStringLiteral("qwen-api-key")), QStringLiteral("sk-qwen"));
        QCOMPARE(storedKeychainValue(m_keychainService, QStringLiteral("deepseek-api-key")), QStringLiteral("sk-deep"));

        choose(QStringLiteral("deepseek"));
        QCOMPARE(general().apiKeyDraft(), QStringLiteral("sk-deep"));
        QCOMPARE(m_state->client.apiKey(), QStringLiteral("sk-deep"));
        QCOMPARE(m_state->client.endpoint(), m_server->url(QStringLiteral("/chat/completions")));
        choose(QStringLiteral("qwen"));
        QCOMPARE(general().apiKeyDraft(), QStringLiteral("sk-qwen"));
        QCOMPARE(m_state->client.service().id, QStringLiteral("qwen"));

        m_state.reset();
        m_state = newState();
        QCOMPARE(m_state->client.service().id, QStringLiteral("qwen"));
        QCOMPARE(m_state->client.apiKey(), QStringLiteral("sk-qwen"));
        QCOMPARE(general().apiKeyDraft(), QStringLiteral("sk-qwen"));
        QSettings().sync();
        QCOMPARE(filesContaining("sk-qwen"), QStringList());
        QCOMPARE(filesContaining("sk-deep"), QStringList());
    }

    // At start the key comes from the keyring without holding anything up: until it answers
    // the key is neither used nor said to be missing by the settings' field, then the field
    // and the client have it. A key saved meanwhile is newer and stays.
    void theStoredKeyArrivesAfterTheStart_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("savedMeanwhile");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a stored key") << QStringLiteral("sk-stored") << QString() << QStringLiteral("sk-stored");
        QTest::newRow("none stored") << QString() << QString() << QString();
        QTest::newRow("one saved meanwhile")
            << QStringLiteral("sk-stored") << QStringLiteral("sk-newer") << QStringLiteral("sk-newer");
    }
    void theStoredKeyArrivesAfterTheStart()
    {
        QFETCH(QString, stored);
        QFETCH(QString, savedMeanwhile);
        QFETCH(QString, expected);
        if (!stored.isEmpty())
            awaitTask(saveKeychainValue(stored, m_keychainService, deepSeekKeychainAccount));
        m_state.reset();
        m_state = startState();
        QSignalSpy missing(&general(), &SettingsController::apiKeyMissingChanged);
        QCOMPARE(m_state->client.apiKey(), QString());
        if (!savedMeanwhile.isEmpty()) {
            general().setApiKeyDraft(savedMeanwhile);
            QVERIFY(awaitTask(general().saveAPIKeyNow()));
        }
        awaitTask(chatService().waitForKey());
        QCOMPARE(m_state->client.apiKey(), expected);
        QCOMPARE(general().apiKeyDraft(), expected);
        QCOMPARE(general().apiKeyMissing(), expected.isEmpty());
        // The views that show whether it is missing hear of the answer.
        QVERIFY(missing.count() >= 1);
        QCOMPARE(storedKeychainValue(m_keychainService, deepSeekKeychainAccount), expected);
    }

    // A server on this machine: no key to give, "测试连接" asks it without one, and lookups
    // go to it with none.
    void localServerWithoutAKey()
    {
        choose(QStringLiteral("custom"));
        QVERIFY(general().apiKeyMissing());
        chatService().setBaseUrlDraft(m_server->url(QStringLiteral("/v1")).toString());
        chatService().setModelDraft(QStringLiteral(" llama3.2 "));
        chatService().applyDrafts();
        QVERIFY(!chatService().messageIsFailure());
        QCOMPARE(chatService().message(), QStringLiteral("已保存：查词使用 自定义服务 的 llama3.2。"));
        QVERIFY(chatService().isLocal());
        QVERIFY(chatService().serviceNote().contains(QStringLiteral("断网时也能查词")));
        QVERIFY(!general().apiKeyMissing());

        const std::string card = chatReply(QStringLiteral(R"({"chineseDefinition":"要点"})")).toStdString();
        m_server->setHandler([card](const RecordedRequest &request) {
            return request.path == "/v1/models"
                ? ScriptedReply {.status = 200, .body = R"({"object":"list","data":[]})"}
                : ScriptedReply {.status = 200, .body = card};
        });
        general().testDeepSeekConnection();
        awaitTask(general().waitForConnectionTest());
        QCOMPARE(
            general().settingsMessage(), QStringLiteral("连接成功：自定义服务 可以使用（本机服务，不需要 Key）。"));
        QVERIFY(!general().settingsMessageIsFailure());
        QCOMPARE(m_server->requests().back().path, std::string("/v1/models"));
        QCOMPARE(m_server->requests().back().header("Authorization"), std::string());
        // "保存" with nothing to save closes the window.
        QVERIFY(awaitTask(general().saveAPIKeyNow()));

        m_server->enqueue(ScriptedReply {
            .status = 200, .body = chatReply(QStringLiteral(R"({"chineseDefinition":"要点"})")).toStdString()});
        const LookupDraft draft = awaitTask(m_state->client.lookup(QStringLiteral("gist"), {}));
        QCOMPARE(draft.chineseDefinition, QStringLiteral("要点"));
        const QJsonObject body = QJsonDocument::fromJson(m_server->requests().back().bodyBytes()).object();
        QCOMPARE(body.value("model").toString(), QStringLiteral("llama3.2"));

        // The next start uses the same server and model.
        m_state.reset();
        m_state = newState();
        QCOMPARE(m_state->client.endpoint(), m_server->url(QStringLiteral("/v1/chat/completions")));
        QCOMPARE(m_state->client.model(), QStringLiteral("llama3.2"));
        QVERIFY(!general().apiKeyMissing());
    }

    // Each service keeps its own model; an id the program does not know reads as DeepSeek.
    void modelsPerServiceAndUnknownChoices()
    {
        choose(QStringLiteral("kimi"));
        QCOMPARE(chatService().modelInUse(), QStringLiteral("moonshot-v1-8k"));
        chatService().setModelDraft(QStringLiteral("kimi-k2.6"));
        chatService().applyDrafts();
        QCOMPARE(m_state->client.model(), QStringLiteral("kimi-k2.6"));
        choose(QStringLiteral("qwen"));
        QCOMPARE(chatService().modelDraft(), QString());
        QCOMPARE(m_state->client.model(), QStringLiteral("qwen-plus"));
        choose(QStringLiteral("kimi"));
        QCOMPARE(chatService().modelDraft(), QStringLiteral("kimi-k2.6"));

        AppSettings().setChatService(QStringLiteral("gpt-9-cloud"));
        const ChatServiceSettings::Choice choice = ChatServiceSettings::storedChoice(AppSettings());
        QCOMPARE(choice.service.id, QStringLiteral("deepseek"));
        QCOMPARE(choice.service.keychainAccount, QStringLiteral("deepseek-api-key"));
    }

    // An address a key must not go to is refused before anything is stored.
    void refusedAddressIsNotStored_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("plain http to another machine") << QStringLiteral("http://llm.example.cn/v1");
        QTest::newRow("a password in the address") << QStringLiteral("https://me:secret@llm.example.cn/v1");
        QTest::newRow("empty") << QString();
    }
    void refusedAddressIsNotStored()
    {
        QFETCH(QString, address);
        choose(QStringLiteral("custom"));
        chatService().setBaseUrlDraft(QStringLiteral("https://llm.example.cn/v1"));
        chatService().applyDrafts();
        QVERIFY(!chatService().messageIsFailure());

        chatService().setBaseUrlDraft(address);
        chatService().applyDrafts();
        QVERIFY(chatService().messageIsFailure());
        QVERIFY(chatService().message().startsWith(QStringLiteral("没有保存：服务地址无效")));
        QVERIFY(!chatService().message().contains(QStringLiteral("secret")));
        QCOMPARE(AppSettings().customChatServiceURL(), QStringLiteral("https://llm.example.cn/v1"));
        QCOMPARE(m_state->client.endpoint(), QUrl(QStringLiteral("https://llm.example.cn/v1/chat/completions")));
    }
};

QTEST_GUILESS_MAIN(ChatServiceSettingsTest)
#include "tst_chatservicesettings.moc"
