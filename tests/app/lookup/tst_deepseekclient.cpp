#include "lookup/ChatServiceClient.h"
#include "lookup/ChatServiceError.h"
#include "support/AwaitTask.h"
#include "support/ChatReply.h"
#include "support/CredentialText.h"
#include "support/Error.h"
#include "support/PeakMemory.h"
#include "support/TestHttpServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace kelvark;
using namespace kelvark::test;
using namespace std::chrono_literals;

namespace {

// Credential: refused before any request (a key that cannot stand in a header).
enum class Failure { None, Service, Json, Network, Cancelled, Credential };

struct Outcome {
    Failure failure = Failure::None;
    QString text; // the user-facing description of the failure
    SystemError::NetworkCode networkCode = SystemError::NetworkCode::None;
    LookupDraft draft;
};

template<typename Run> Outcome outcomeOf(Run run)
{
    Outcome outcome;
    try {
        run(outcome);
    } catch (const ChatServiceError &error) {
        outcome.failure = Failure::Service;
        outcome.text = error.errorDescription();
    } catch (const CancellationError &) {
        outcome.failure = Failure::Cancelled;
    } catch (const UnusableCredentialError &error) {
        outcome.failure = Failure::Credential;
        outcome.text = error.errorDescription();
    } catch (const SystemError &error) {
        outcome.failure = error.domain() == SystemError::Domain::Json ? Failure::Json : Failure::Network;
        outcome.text = error.errorDescription();
        outcome.networkCode = error.networkCode();
    }
    return outcome;
}

const QString cardObject = QStringLiteral(
    R"({"itemType":"word","headword":"resilient","pronunciation":"/rɪˈzɪliənt/","chineseDefinition":"有韧性的",)"
    R"("examples":[{"english":"She is resilient.","chinese":"她很坚强。"}],"tags":["性格"]})");

ScriptedReply reply(int status, QByteArray body, std::chrono::milliseconds delay = 0ms)
{
    ScriptedReply scripted;
    scripted.status = status;
    scripted.body = body.toStdString();
    scripted.delay = delay;
    return scripted;
}

QByteArray errorBody(const QString &message)
{
    return QJsonDocument(
        QJsonObject {{QStringLiteral("error"),
            QJsonObject {{QStringLiteral("message"), message}, {QStringLiteral("type"), QStringLiteral("x")}}}})
        .toJson(QJsonDocument::Compact);
}

double secondsBetween(const RecordedRequest &first, const RecordedRequest &second)
{
    return std::chrono::duration<double>(second.receivedAt - first.receivedAt).count();
}

} // namespace

Q_DECLARE_METATYPE(Failure)

class ChatServiceClientTest : public QObject
{
    Q_OBJECT

    // Each client has its own network access, declared after the server and so gone first:
    // its idle keep-alive connection would otherwise hold up the server's shutdown.
    struct ClientUnderTest {
        std::unique_ptr<QNetworkAccessManager> network = std::make_unique<QNetworkAccessManager>();
        std::unique_ptr<ChatServiceClient> client;
        ChatServiceClient *operator->() const { return client.get(); }
        ChatServiceClient &operator*() const { return *client; }
    };

    ClientUnderTest clientFor(
        const QUrl &base, const QString &key = QStringLiteral("sk-test"), const QString &model = QString())
    {
        ClientUnderTest underTest;
        underTest.client = std::make_unique<ChatServiceClient>(underTest.network.get(), key, base.toString(), model);
        return underTest;
    }

    Outcome lookup(ChatServiceClient &client, const QString &text, std::stop_token token = {})
    {
        return outcomeOf([&](Outcome &outcome) { outcome.draft = awaitTask(client.lookup(text, token)); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("KelvarkTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_deepseekclient"));
    }

    void requestIsTheServiceProtocol_data()
    {
        QTest::addColumn<QVariant>("modelSetting");
        QTest::addColumn<QString>("expectedModel");
        QTest::newRow("no setting") << QVariant() << QStringLiteral("deepseek-v4-flash");
        QTest::newRow("only blanks") << QVariant(QStringLiteral("  \n\t")) << QStringLiteral("deepseek-v4-flash");
        QTest::newRow("padded name") << QVariant(QStringLiteral(" deepseek-chat\n")) << QStringLiteral("deepseek-chat");
    }
    void requestIsTheServiceProtocol()
    {
        QFETCH(QVariant, modelSetting);
        QFETCH(QString, expectedModel);
        TestHttpServer server;
        server.enqueue(reply(200, chatReply(cardObject)));
        // A key pasted with its line break; the text is sent as typed.
        auto client = clientFor(server.url(), QStringLiteral("  sk-pasted\n"), modelSetting.toString());
        const Outcome outcome = lookup(*client, QStringLiteral(" resilient \n"));
        QCOMPARE(outcome.failure, Failure::None);

        const auto requests = server.requests();
        QCOMPARE(requests.size(), size_t(1));
        const RecordedRequest &request = requests.front();
        QCOMPARE(request.method, std::string("POST"));
        QCOMPARE(request.path, std::string("/chat/completions"));
        QCOMPARE(request.header("Authorization"), std::string("Bearer sk-pasted"));
        QCOMPARE(request.header("Content-Type"), std::string("application/json"));

        QJsonParseError parseError;
        const QJsonObject body = QJsonDocument::fromJson(request.bodyBytes(), &parseError).object();
        QCOMPARE(parseError.error, QJsonParseError::NoError);
        QCOMPARE(QStringList(body.keys()),
            (QStringList {"max_tokens", "messages", "model", "response_format", "stream", "thinking"}));
        QCOMPARE(body.value("model").toString(), expectedModel);
        QCOMPARE(body.value("stream"), QJsonValue(false));
        QCOMPARE(body.value("max_tokens"), QJsonValue(950));
        QCOMPARE(body.value("response_format").toObject(), (QJsonObject {{"type", "json_object"}}));
        QCOMPARE(body.value("thinking").toObject(), (QJsonObject {{"type", "disabled"}}));
        const QJsonArray messages = body.value("messages").toArray();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].toObject().keys(), (QStringList {"content", "role"}));
        QCOMPARE(messages[0].toObject().value("role").toString(), QStringLiteral("system"));
        QCOMPARE(messages[1].toObject().value("role").toString(), QStringLiteral("user"));
        QCOMPARE(messages[1].toObject().value("content").toString(), QStringLiteral(" resilient \n"));

        QFile fixture(QStringLiteral(KELVARK_LOOKUP_FIXTURES "/system-prompt.txt"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray expectedPrompt = fixture.readAll();
        QCOMPARE(expectedPrompt.size(), 1413);
        QCOMPARE(QCryptographicHash::hash(expectedPrompt, QCryptographicHash::Sha256).toHex(),
            QByteArray("4c525776ab5eb0c511b9768c36991454ddaaf69b0ac6e1a43ea18e376486ec80"));
        QCOMPARE(messages[0].toObject().value("content").toString().toUtf8(), expectedPrompt);
    }

    void replies_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QList<QByteArray>>("bodies");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("failureText"); // compared for service failures
        QTest::addColumn<QString>("definition"); // the draft's, on success
        QTest::addColumn<int>("requestCount");

        const QString invalid = QStringLiteral("DeepSeek 返回内容无法解析。");
        const QString tooLarge = QStringLiteral("DeepSeek 返回的内容超过 1 MB，不像是一张生词卡片，已停止接收。");
        const QByteArray card = chatReply(cardObject);

        QTest::newRow("fenced JSON with a language tag")
            << QList<int> {200} << QList<QByteArray> {chatReply("```json\n" + cardObject + "\n```")} << Failure::None
            << QString() << QStringLiteral("有韧性的") << 1;
        QTest::newRow("prose before the object")
            << QList<int> {200} << QList<QByteArray> {chatReply("Here is the card:\n" + cardObject)} << Failure::None
            << QString() << QStringLiteral("有韧性的") << 1;
        QTest::newRow("closing brace in prose after the object")
            << QList<int> {200} << QList<QByteArray> {chatReply(cardObject + " Use it in a {sentence}.")}
            << Failure::Service << invalid << QString() << 1;
        QTest::newRow("no braces at all") << QList<int> {200} << QList<QByteArray> {chatReply("resilient: 有韧性的")}
                                          << Failure::Service << invalid << QString() << 1;
        QTest::newRow("braces in the wrong order") << QList<int> {200} << QList<QByteArray> {chatReply("} nothing {")}
                                                   << Failure::Service << invalid << QString() << 1;
        QTest::newRow("no choices") << QList<int> {200} << QList<QByteArray> {R"({"choices":[]})"} << Failure::Service
                                    << invalid << QString() << 1;
        QTest::newRow("draft member of the wrong type")
            << QList<int> {200} << QList<QByteArray> {chatReply(R"({"chineseDefinition":"x","tags":"not a list"})")}
            << Failure::Service << invalid << QString() << 1;
        QTest::newRow("choices of the wrong type") << QList<int> {200} << QList<QByteArray> {R"({"choices":{"0":{}}})"}
                                                   << Failure::Json << QString() << QString() << 1;
        QTest::newRow("content of the wrong type")
            << QList<int> {200} << QList<QByteArray> {R"({"choices":[{"message":{"content":7}}]})"} << Failure::Json
            << QString() << QString() << 1;
        QTest::newRow("invalid UTF-8") << QList<int> {200}
                                       << QList<QByteArray> {QByteArray(
                                              "{\"choices\":[{\"message\":{\"content\":\"\xff\xfe\"}}]}")}
                                       << Failure::Json << QString() << QString() << 1;
        QByteArray garbage(10 * 1024 * 1024, '\0');
        for (qsizetype i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 7919 + 13) % 251);
        QTest::newRow("10 MB of garbage")
            << QList<int> {200} << QList<QByteArray> {garbage} << Failure::Service << tooLarge << QString() << 1;
        QTest::newRow("garbage under the limit") << QList<int> {200} << QList<QByteArray> {garbage.left(512 * 1024)}
                                                 << Failure::Json << QString() << QString() << 1;
        QTest::newRow("error body above the limit is not retried")
            << QList<int> {503, 200} << QList<QByteArray> {garbage.left(2 * 1024 * 1024), card} << Failure::Service
            << tooLarge << QString() << 1;

        QTest::newRow("503 then 200") << QList<int> {503, 200} << QList<QByteArray> {errorBody("busy"), card}
                                      << Failure::None << QString() << QStringLiteral("有韧性的") << 2;
        QTest::newRow("429 then 200") << QList<int> {429, 200} << QList<QByteArray> {QByteArray(), card}
                                      << Failure::None << QString() << QStringLiteral("有韧性的") << 2;
        QTest::newRow("503 twice with an error body")
            << QList<int> {503, 503} << QList<QByteArray> {errorBody("first"), errorBody("Server overloaded")}
            << Failure::Service << QStringLiteral("Server overloaded") << QString() << 2;
        QTest::newRow("502 twice without a readable body")
            << QList<int> {502, 502} << QList<QByteArray> {"<html>bad gateway</html>", "<html>bad gateway</html>"}
            << Failure::Service << QStringLiteral("DeepSeek 请求失败：HTTP 502") << QString() << 2;
        QTest::newRow("401 with an error body is not retried")
            << QList<int> {401, 200} << QList<QByteArray> {errorBody("Authentication Fails (no such user)"), card}
            << Failure::Service << QStringLiteral("Authentication Fails (no such user)") << QString() << 1;
        QTest::newRow("400 with an error body of the wrong shape")
            << QList<int> {400} << QList<QByteArray> {R"({"error":"bad"})"} << Failure::Service
            << QStringLiteral("DeepSeek 请求失败：HTTP 400") << QString() << 1;
    }
    void replies()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QList<QByteArray>, bodies);
        QFETCH(Failure, failure);
        QFETCH(QString, failureText);
        QFETCH(QString, definition);
        QFETCH(int, requestCount);

        TestHttpServer server;
        for (qsizetype i = 0; i < statuses.size(); ++i)
            server.enqueue(reply(statuses[i], bodies[i]));
        auto client = clientFor(server.url());
        const Outcome outcome = lookup(*client, QStringLiteral("  resilient\n"));

        QCOMPARE(outcome.failure, failure);
        if (failure == Failure::Service)
            QCOMPARE(outcome.text, failureText);
        if (failure == Failure::Json)
            QVERIFY(!outcome.text.isEmpty());
        if (failure == Failure::None) {
            QCOMPARE(outcome.draft.chineseDefinition, definition);
            QCOMPARE(outcome.draft.headword, QStringLiteral("resilient"));
        }
        const auto requests = server.requests();
        QCOMPARE(requests.size(), size_t(requestCount));
        if (requestCount == 2) {
            // One pause of about 0.35 s between the attempts, and the same request again.
            const double pause = secondsBetween(requests[0], requests[1]);
            QVERIFY2(pause >= 0.34 && pause < 5.0, qPrintable(QString::number(pause)));
            QCOMPARE(requests[1].body, requests[0].body);
        }
    }

    void serviceHeadwordAndEmptyObjectGiveTheTrimmedInput_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("itemType");
        QTest::newRow("empty object") << QStringLiteral("{}") << QStringLiteral("word");
        QTest::newRow("lemma as headword")
            << QStringLiteral(R"({"itemType":"phrase","headword":"run"})") << QStringLiteral("phrase");
    }
    void serviceHeadwordAndEmptyObjectGiveTheTrimmedInput()
    {
        QFETCH(QString, object);
        QFETCH(QString, itemType);
        TestHttpServer server;
        server.enqueue(reply(200, chatReply(object)));
        auto client = clientFor(server.url());
        const Outcome outcome = lookup(*client, QStringLiteral("\n running late  "));
        QCOMPARE(outcome.failure, Failure::None);
        QCOMPARE(outcome.draft.headword, QStringLiteral("running late"));
        QCOMPARE(outcome.draft.itemType, itemType);
        QVERIFY(outcome.draft.examples.isEmpty() && outcome.draft.tags.isEmpty());
        QVERIFY(outcome.draft.chineseDefinition.isEmpty() && !outcome.draft.relatedWords);
    }

    void missingKeySendsNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks and a line break") << QStringLiteral(" \t\n");
    }
    void missingKeySendsNothing()
    {
        QFETCH(QString, key);
        TestHttpServer server;
        server.enqueue(reply(200, chatReply(cardObject)));
        auto client = clientFor(server.url(), key);
        const Outcome looked = lookup(*client, QStringLiteral("word"));
        const Outcome tested = outcomeOf([&](Outcome &) { awaitTask(client->testConnection(std::nullopt, {})); });
        for (const Outcome &outcome : {looked, tested}) {
            QCOMPARE(outcome.failure, Failure::Service);
            QCOMPARE(outcome.text, QStringLiteral("请先在设置里填写 DeepSeek API Key。"));
        }
        QCOMPARE(server.requestCount(), size_t(0));
    }

    void replacedKeyIsUsedByTheNextCall()
    {
        TestHttpServer server;
        server.enqueue(reply(200, chatReply(cardObject)));
        auto client = clientFor(server.url(), QString());
        client->setApiKey(QStringLiteral("sk-new"));
        QCOMPARE(lookup(*client, QStringLiteral("word")).failure, Failure::None);
        QCOMPARE(server.requests().at(0).header("Authorization"), std::string("Bearer sk-new"));
    }

    void replyThatNeverComesIsRetriedOnce_data()
    {
        QTest::addColumn<bool>("secondAnswers");
        QTest::newRow("second attempt answers") << true;
        QTest::newRow("second attempt times out too") << false;
    }
    void replyThatNeverComesIsRetriedOnce()
    {
        QFETCH(bool, secondAnswers);
        TestHttpServer server;
        server.enqueue(reply(200, chatReply(cardObject), 1500ms));
        server.enqueue(reply(200, chatReply(cardObject), secondAnswers ? 0ms : 1500ms));
        auto client = clientFor(server.url());
        client->setTimeouts(300ms, 300ms);
        const Outcome outcome = lookup(*client, QStringLiteral("resilient"));
        if (secondAnswers) {
            QCOMPARE(outcome.failure, Failure::None);
        } else {
            QCOMPARE(outcome.failure, Failure::Network);
            QCOMPARE(outcome.networkCode, SystemError::NetworkCode::TimedOut);
        }
        QCOMPARE(server.requestCount(), size_t(2));
    }

    void droppedConnectionIsRetriedOnceThenReported()
    {
        ClosingTcpServer server;
        auto client = clientFor(server.url());
        const Outcome outcome = lookup(*client, QStringLiteral("resilient"));
        QCOMPARE(outcome.failure, Failure::Network);
        QCOMPARE(outcome.networkCode, SystemError::NetworkCode::NetworkConnectionLost);
        // Each sending is paid for: Qt sends none of its own besides the one retry.
        QCOMPARE(server.requestCount(), 2);
    }

    void cancellingDuringThePauseSendsNoSecondRequest()
    {
        TestHttpServer server;
        server.enqueue(reply(503, errorBody("busy")));
        server.enqueue(reply(200, chatReply(cardObject)));
        auto client = clientFor(server.url());
        std::stop_source stop;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (server.requestCount() == 1) {
                poll.stop();
                QTimer::singleShot(100, [&] { stop.request_stop(); });
            }
        });
        poll.start();
        const Outcome outcome = lookup(*client, QStringLiteral("resilient"), stop.get_token());
        QCOMPARE(outcome.failure, Failure::Cancelled);
        QTest::qWait(500); // past the end of the pause: a second attempt would have arrived
        QCOMPARE(server.requestCount(), size_t(1));
    }

    // A server that redirects elsewhere gets the key nowhere: the other origin sees no
    // connection at all, and the refusal is not retried.
    void redirectsNeverTakeTheKeyElsewhere_data()
    {
        QTest::addColumn<bool>("connectionTest");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sameOrigin");
        QTest::newRow("lookup, 301 to another port") << false << 301 << false;
        QTest::newRow("lookup, 302 to another port") << false << 302 << false;
        QTest::newRow("lookup, 307 to another port") << false << 307 << false;
        QTest::newRow("lookup, 308 to another port") << false << 308 << false;
        QTest::newRow("connection test, 302 to another port") << true << 302 << false;
        QTest::newRow("connection test, 308 to another port") << true << 308 << false;
        QTest::newRow("lookup, 308 within the origin") << false << 308 << true;
        QTest::newRow("connection test, 301 within the origin") << true << 301 << true;
    }
    void redirectsNeverTakeTheKeyElsewhere()
    {
        QFETCH(bool, connectionTest);
        QFETCH(int, status);
        QFETCH(bool, sameOrigin);
        ClosingTcpServer elsewhere;
        TestHttpServer server;
        const std::string moved = "/moved" + std::string(connectionTest ? "/models" : "/chat/completions");
        const QUrl target
            = sameOrigin ? server.url(QString::fromStdString(moved)) : elsewhere.url(QStringLiteral("/steal"));
        const std::string card = chatReply(cardObject).toStdString();
        server.setHandler([target, status, moved, card](const RecordedRequest &request) {
            if (request.path == moved)
                return ScriptedReply {.status = 200, .body = card};
            ScriptedReply redirect {.status = status};
            redirect.headers = {{"Location", target.toString().toStdString()}};
            return redirect;
        });
        auto client = clientFor(server.url());
        const Outcome outcome = connectionTest
            ? outcomeOf([&](Outcome &) { awaitTask(client->testConnection(std::nullopt, {})); })
            : lookup(*client, QStringLiteral("resilient"));

        QCOMPARE(elsewhere.connectionCount(), 0);
        const auto requests = server.requests();
        if (!sameOrigin) {
            QCOMPARE(outcome.failure, Failure::Network);
            QCOMPARE(outcome.networkCode, SystemError::NetworkCode::RedirectRefused);
            QCOMPARE(requests.size(), size_t(1));
            return;
        }
        QCOMPARE(outcome.failure, Failure::None);
        QCOMPARE(requests.size(), size_t(2));
        QCOMPARE(requests[1].path, moved);
        QCOMPARE(requests[1].header("Authorization"), std::string("Bearer sk-test"));
        if (!connectionTest)
            QCOMPARE(requests[1].body, requests[0].body);
    }

    // A reply far beyond any card is cut off early, not read whole, and not sent for again.
    void oversizedRepliesAreRefused_data()
    {
        QTest::addColumn<bool>("connectionTest");
        QTest::addColumn<size_t>("repeats"); // of a 100-byte body
        QTest::addColumn<bool>("chunked");
        QTest::newRow("lookup, 100 MB, length unknown") << false << size_t(1000000) << true;
        QTest::newRow("lookup, 100 MB declared") << false << size_t(1000000) << false;
        QTest::newRow("lookup, just above 1 MB") << false << size_t(10486) << true;
        QTest::newRow("connection test, 100 MB") << true << size_t(1000000) << true;
    }
    void oversizedRepliesAreRefused()
    {
        QFETCH(bool, connectionTest);
        QFETCH(size_t, repeats);
        QFETCH(bool, chunked);
        TestHttpServer server;
        ScriptedReply huge {.status = 200, .body = std::string(99, ' ') + "{"};
        huge.repeats = repeats;
        huge.chunked = chunked;
        server.enqueue(huge);
        auto client = clientFor(server.url());
        const qint64 residentBefore = test::residentBytes();
        const bool measured = residentBefore > 0 && test::resetPeakResident();
        const Outcome outcome = connectionTest
            ? outcomeOf([&](Outcome &) { awaitTask(client->testConnection(std::nullopt, {})); })
            : lookup(*client, QStringLiteral("resilient"));
        QCOMPARE(outcome.failure, Failure::Service);
        QCOMPARE(outcome.text, QStringLiteral("DeepSeek 返回的内容超过 1 MB，不像是一张生词卡片，已停止接收。"));
        QCOMPARE(server.requestCount(), size_t(1));
        // The reply is never held whole and copied (it once took 1.45 GB at its peak). The bound
        // leaves room for what Qt's network thread reads ahead on a busy machine before the
        // abort reaches it (up to 200 MB seen with the suite running beside it).
        if (measured)
            QVERIFY2(test::peakResidentBytes() - residentBefore < 400 * 1000 * 1000,
                qPrintable(QString::number(test::peakResidentBytes() - residentBefore)));
    }

    // The lookup limit is on silence: a reply that keeps coming, slowly, is read to its end
    // with one request; only the overall cap ends one that trickles on and on.
    void slowRepliesWithinTheCapSucceed_data()
    {
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<bool>("completes");
        QTest::newRow("trickle within the cap") << 20000 << true;
        QTest::newRow("trickle past the cap") << 400 << false;
    }
    void slowRepliesWithinTheCapSucceed()
    {
        QFETCH(int, totalMs);
        QFETCH(bool, completes);
        TestHttpServer server;
        ScriptedReply trickle = reply(200, chatReply(cardObject));
        trickle.pieceBytes = 24;
        trickle.piecePause = 60ms;
        server.enqueue(trickle);
        auto client = clientFor(server.url());
        client->setTimeouts(300ms, 300ms, std::chrono::milliseconds(totalMs));
        const Outcome outcome = lookup(*client, QStringLiteral("resilient"));
        if (completes) {
            QCOMPARE(outcome.failure, Failure::None);
            QCOMPARE(outcome.draft.chineseDefinition, QStringLiteral("有韧性的"));
            QCOMPARE(server.requestCount(), size_t(1));
        } else {
            QCOMPARE(outcome.failure, Failure::Network);
            QCOMPARE(outcome.networkCode, SystemError::NetworkCode::TimedOut);
            QCOMPARE(server.requestCount(), size_t(2));
        }
    }

    // A key from an old keyring entry may still hold a pasted line break.
    void keysWithControlCharactersNeverReachAHeader_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("inner line feed") << QStringLiteral("sk-abc\ndef");
        QTest::newRow("header injection") << QStringLiteral("sk-abc\r\nX-Forwarded-Host: evil.example");
        QTest::newRow("inner tab") << QStringLiteral("sk-abc\tdef");
        QTest::newRow("NUL") << QString::fromUtf16(u"sk-abc\0def", 10);
    }
    void keysWithControlCharactersNeverReachAHeader()
    {
        QFETCH(QString, key);
        TestHttpServer server;
        server.enqueue(reply(200, chatReply(cardObject)));
        auto client = clientFor(server.url(), key);
        const Outcome looked = lookup(*client, QStringLiteral("word"));
        const Outcome stored = outcomeOf([&](Outcome &) { awaitTask(client->testConnection(std::nullopt, {})); });
        const Outcome given = outcomeOf([&](Outcome &) { awaitTask(client->testConnection(key, {})); });
        for (const Outcome &outcome : {looked, stored, given}) {
            QCOMPARE(outcome.failure, Failure::Credential);
            QCOMPARE(outcome.text, UnusableCredentialError(UnusableCredentialError::Kind::APIKey).errorDescription());
        }
        QCOMPARE(server.requestCount(), size_t(0));
    }

    void connectionTest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failureText"); // empty: success
        QTest::newRow("200") << 200 << QByteArray(R"({"object":"list","data":[]})") << QString();
        QTest::newRow("400 with an empty body") << 400 << QByteArray() << QStringLiteral("DeepSeek 鉴权失败：HTTP 400");
        QTest::newRow("401 with an error body")
            << 401 << errorBody("Authentication Fails") << QStringLiteral("Authentication Fails");
        QTest::newRow("503 is not retried")
            << 503 << QByteArray("oops") << QStringLiteral("DeepSeek 鉴权失败：HTTP 503");
    }
    void connectionTest()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failureText);
        TestHttpServer server;
        server.enqueue(reply(status, body));
        auto client = clientFor(server.url(), QStringLiteral("sk-stored"));
        const Outcome outcome
            = outcomeOf([&](Outcome &) { awaitTask(client->testConnection(QStringLiteral(" sk-given\n"), {})); });
        QCOMPARE(outcome.failure, failureText.isEmpty() ? Failure::None : Failure::Service);
        QCOMPARE(outcome.text, failureText);
        const auto requests = server.requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].method, std::string("GET"));
        QCOMPARE(requests[0].path, std::string("/models"));
        QCOMPARE(requests[0].header("Authorization"), std::string("Bearer sk-given"));
        QVERIFY(requests[0].body.empty());
    }

    void baseUrlOverride_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the service") << QStringLiteral("https://api.deepseek.com") << true;
        QTest::newRow("https gateway with a path") << QStringLiteral("https://gw.example.cn/deepseek/v1/") << true;
        QTest::newRow("http to 127.0.0.1") << QStringLiteral("http://127.0.0.1:8080") << true;
        QTest::newRow("http to another loopback address") << QStringLiteral("http://127.0.0.9:1") << true;
        QTest::newRow("http to ::1") << QStringLiteral("http://[::1]:8080") << true;
        QTest::newRow("http to localhost") << QStringLiteral("http://localhost:8080") << true;
        QTest::newRow("http to a remote host") << QStringLiteral("http://api.deepseek.com") << false;
        QTest::newRow("http to a name that starts like loopback")
            << QStringLiteral("http://127.0.0.1.evil.example") << false;
        QTest::newRow("another scheme") << QStringLiteral("ftp://127.0.0.1/") << false;
        QTest::newRow("credentials in the address") << QStringLiteral("https://user:secret@gw.example.cn") << false;
        QTest::newRow("not an address") << QStringLiteral("api.deepseek.com") << false;
    }
    void baseUrlOverride()
    {
        QFETCH(QString, candidate);
        QFETCH(bool, accepted);
        QString refusal;
        const QUrl url = ChatServiceClient::checkedBaseUrl(candidate, &refusal);
        QCOMPARE(url.isValid(), accepted);
        QCOMPARE(refusal.isEmpty(), accepted);
        QVERIFY(!refusal.contains(QStringLiteral("secret")));
    }

    void refusedBaseUrlFailsWithoutTraffic()
    {
        auto client = clientFor(QUrl(QStringLiteral("http://example.com")));
        QVERIFY(!client->baseUrlRefusal().isEmpty());
        const Outcome outcome = lookup(*client, QStringLiteral("word"));
        QCOMPARE(outcome.failure, Failure::Service);
        QCOMPARE(outcome.text, client->baseUrlRefusal());
        QVERIFY(outcome.text.contains(QLatin1String(ChatServiceClient::baseUrlVariable)));
    }

    void gatewayPathIsKept()
    {
        auto client = clientFor(QUrl(QStringLiteral("https://gw.example.cn/deepseek/")));
        QCOMPARE(client->endpoint(), QUrl(QStringLiteral("https://gw.example.cn/deepseek/chat/completions")));
        QCOMPARE(client->modelsEndpoint(), QUrl(QStringLiteral("https://gw.example.cn/deepseek/models")));
        QNetworkAccessManager network;
        ChatServiceClient standard(&network, QString());
        QCOMPARE(standard.endpoint(), QUrl(QStringLiteral("https://api.deepseek.com/chat/completions")));
    }
};

QTEST_GUILESS_MAIN(ChatServiceClientTest)
#include "tst_deepseekclient.moc"
