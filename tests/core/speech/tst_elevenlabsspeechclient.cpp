#include "speech/ElevenLabsSpeechClient.h"
#include "speech/ElevenLabsSpeechError.h"
#include "speech/SpeechAudioCache.h"
#include "support/AwaitTask.h"
#include "support/CredentialText.h"
#include "support/Error.h"
#include "support/TestHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <stop_token>

using namespace kelvark;
namespace test = kelvark::test;
using kelvark::test::awaitTask;
using kelvark::test::ClosingTcpServer;
using kelvark::test::RecordedRequest;
using kelvark::test::ScriptedReply;
using kelvark::test::TestHttpServer;

namespace {

const QByteArray mp3Bytes("ID3\x04\x00\x00\x00\x00\x00\x00\xff\xfb\x90\x64", 14);

ScriptedReply audioReply()
{
    return ScriptedReply {200, mp3Bytes.toStdString(), "audio/mpeg"};
}

QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// Runs the call and returns the speech error it ends with (fails the test otherwise).
template<typename T> std::optional<ElevenLabsSpeechError> speechErrorOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const ElevenLabsSpeechError &error) {
        return error;
    } catch (const std::exception &other) {
        qWarning() << "unexpected error:" << describeError(other);
        return std::nullopt;
    }
    return std::nullopt;
}

// The error a call ends with, whatever its type; empty when it succeeds.
template<typename T> QString failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const std::exception &error) {
        return describeError(error);
    }
    return {};
}

QByteArray voicesJson(const QStringList &names)
{
    QJsonArray voices;
    int index = 0;
    for (const QString &name : names) {
        voices.append(QJsonObject {{u"voice_id"_qs, u"id%1"_qs.arg(index++)}, {u"name"_qs, name},
            {u"category"_qs, u"premade"_qs}, {u"labels"_qs, QJsonObject {{u"accent"_qs, u"american"_qs}}},
            {u"preview_url"_qs, u"https://example.invalid/x.mp3"_qs}});
    }
    return QJsonDocument(QJsonObject {{u"voices"_qs, voices}, {u"has_more"_qs, false}}).toJson();
}

} // namespace

class ElevenLabsSpeechClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void synthesizeSendsTheExactRequest()
    {
        TestHttpServer server;
        server.enqueue(audioReply());
        QNetworkAccessManager network; // closed before the server stops
        ElevenLabsSpeechClient client(&network, server.url().toString());
        ElevenLabsSpeechConfiguration configuration = ElevenLabsSpeechConfiguration::standard();
        configuration.voiceID = u"voice id/ü?x"_qs;

        const QByteArray audio
            = awaitTask(client.synthesize(u"  hello\n"_qs, u" key-123\t"_qs, configuration, std::stop_token()));
        QCOMPARE(audio, mp3Bytes);

        // The voice id is one escaped path segment: its slash and question mark stay inside it.
        QCOMPARE(client.speechURL(configuration).toEncoded(),
            QByteArray("http://127.0.0.1:") + QByteArray::number(server.port())
                + "/v1/text-to-speech/voice%20id%2F%C3%BC%3Fx?output_format=mp3_44100_128");
        QCOMPARE(server.requestCount(), size_t(1));
        const auto request = server.requests().front();
        QCOMPARE(request.method, std::string("POST"));
        QCOMPARE(QString::fromStdString(request.path), u"/v1/text-to-speech/voice id/ü?x"_qs);
        QCOMPARE(request.query, std::string("output_format=mp3_44100_128"));
        QCOMPARE(request.header("xi-api-key"), std::string("key-123"));
        QCOMPARE(request.header("Accept"), std::string("audio/mpeg"));
        QCOMPARE(request.header("Content-Type"), std::string("application/json"));

        const QJsonObject body = QJsonDocument::fromJson(request.bodyBytes()).object();
        QCOMPARE(sortedKeys(body),
            QStringList({u"language_code"_qs, u"model_id"_qs, u"seed"_qs, u"text"_qs, u"voice_settings"_qs}));
        QCOMPARE(body.value(u"text"_qs), QJsonValue(u"hello"_qs));
        QCOMPARE(body.value(u"model_id"_qs), QJsonValue(u"eleven_flash_v2_5"_qs));
        QCOMPARE(body.value(u"language_code"_qs), QJsonValue(u"en"_qs));
        QVERIFY(body.value(u"seed"_qs).isDouble());
        QCOMPARE(body.value(u"seed"_qs).toInt(), 42);
        const QJsonObject settings = body.value(u"voice_settings"_qs).toObject();
        QCOMPARE(sortedKeys(settings),
            QStringList({u"similarity_boost"_qs, u"speed"_qs, u"stability"_qs, u"style"_qs, u"use_speaker_boost"_qs}));
        QCOMPARE(settings.value(u"stability"_qs).toDouble(), 0.6);
        QCOMPARE(settings.value(u"similarity_boost"_qs).toDouble(), 0.75);
        QCOMPARE(settings.value(u"style"_qs).toDouble(), 0.0);
        QCOMPARE(settings.value(u"use_speaker_boost"_qs), QJsonValue(true));
        QCOMPARE(settings.value(u"speed"_qs).toDouble(), 0.75);
    }

    void longTextIsSentWhole()
    {
        // The service sets the limit, not the client.
        TestHttpServer server;
        server.enqueue(ScriptedReply {422, R"({"detail":{"status":"text_too_long","message":"Text is too long."}})"});
        QNetworkAccessManager network; // closed before the server stops
        ElevenLabsSpeechClient client(&network, server.url().toString());
        QString text;
        for (int i = 0; i < 1000; ++i)
            text += u"word word "_qs;
        QCOMPARE(text.size(), 10000);
        const auto error
            = speechErrorOf(client.synthesize(text, u"k"_qs, ElevenLabsSpeechConfiguration::standard(), {}));
        QVERIFY(error);
        QCOMPARE(error->statusCode(), 422);
        QCOMPARE(error->message(), u"Text is too long."_qs);
        const QJsonObject body = QJsonDocument::fromJson(server.requests().front().bodyBytes()).object();
        QCOMPARE(body.value(u"text"_qs).toString(), text.trimmed());
    }

    void failedRepliesCarryTheirMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("description");
        QTest::newRow("401 detail.message")
            << 401 << QByteArray(R"({"detail":{"status":"invalid_api_key","message":"Invalid API key"}})")
            << u"ElevenLabs 请求失败（HTTP 401）：Invalid API key"_qs;
        QTest::newRow("500 not JSON") << 500 << QByteArray("<html>oops</html>")
                                      << u"ElevenLabs 请求失败（HTTP 500）：internal server error"_qs;
        QTest::newRow("detail is a string") << 422 << QByteArray(R"({"detail":"bad voice"})")
                                            << u"ElevenLabs 请求失败（HTTP 422）：unprocessable entity"_qs;
        QTest::newRow("top-level message") << 503 << QByteArray(R"({"detail":{"code":1},"message":"busy"})")
                                           << u"ElevenLabs 请求失败（HTTP 503）：busy"_qs;
        QTest::newRow("JSON array") << 404 << QByteArray(R"(["message"])")
                                    << u"ElevenLabs 请求失败（HTTP 404）：not found"_qs;
        QTest::newRow("unlisted status") << 599 << QByteArray() << u"ElevenLabs 请求失败（HTTP 599）：server error"_qs;
        QTest::newRow("200 empty") << 200 << QByteArray() << u"ElevenLabs 返回了无法读取的响应。"_qs;
    }

    void failedRepliesCarryTheirMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, description);
        TestHttpServer server;
        server.enqueue(ScriptedReply {status, body.toStdString()});
        QNetworkAccessManager network; // closed before the server stops
        ElevenLabsSpeechClient client(&network, server.url().toString());
        const auto error
            = speechErrorOf(client.synthesize(u"hello"_qs, u"k"_qs, ElevenLabsSpeechConfiguration::standard(), {}));
        QVERIFY(error);
        QCOMPARE(error->errorDescription(), description);
        QCOMPARE(server.requestCount(), size_t(1));
    }

    void badInputFailsBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("errorCase");
        QTest::newRow("blank key") << u"hello"_qs << u" \n\t"_qs << int(ElevenLabsSpeechError::Case::MissingAPIKey);
        QTest::newRow("blank key and text") << u" "_qs << QString() << int(ElevenLabsSpeechError::Case::MissingAPIKey);
        QTest::newRow("blank text") << u" \n"_qs << u"k"_qs << int(ElevenLabsSpeechError::Case::InvalidResponse);
    }

    void badInputFailsBeforeAnyRequest()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(int, errorCase);
        TestHttpServer server;
        server.enqueue(audioReply());
        QNetworkAccessManager network; // closed before the server stops
        ElevenLabsSpeechClient client(&network, server.url().toString());
        const auto error = speechErrorOf(client.synthesize(text, key, ElevenLabsSpeechConfiguration::standard(), {}));
        QVERIFY(error);
        QCOMPARE(int(error->errorCase()), errorCase);
        QCOMPARE(server.requestCount(), size_t(0));
    }

    void transportFailuresPassThrough()
    {
        ClosingTcpServer server;
        QNetworkAccessManager network; // closed before the server stops
        ElevenLabsSpeechClient client(&network, server.url().toString());
        try {
            awaitTask(client.synthesize(u"hello"_qs, u"k"_qs, ElevenLabsSpeechConfiguration::standard(), {}));
            QFAIL("no error");
        } catch (const SystemError &error) {
            QCOMPARE(error.domain(), SystemError::Domain::Network);
        }
    }

    void cancellationAbortsTheRequest()
    {
        TestHttpServer server;
        ScriptedReply slow = audioReply();
        slow.delay = std::chrono::milliseconds(3000);
        server.enqueue(slow);
        QNetworkAccessManager network; // closed before the server stops
        ElevenLabsSpeechClient client(&network, server.url().toString());
        std::stop_source stop;
        QTimer::singleShot(100, [&stop] { stop.request_stop(); });
        QVERIFY_THROWS_EXCEPTION(CancellationError,
            awaitTask(
                client.synthesize(u"hello"_qs, u"k"_qs, ElevenLabsSpeechConfiguration::standard(), stop.get_token())));
    }

    void voiceListKeepsOrderAndChecksMembers()
    {
        TestHttpServer server;
        server.enqueue(ScriptedReply {200, voicesJson({u"Rachel"_qs, u"Bella"_qs}).toStdString()});
        QNetworkAccessManager network; // closed before the server stops
        ElevenLabsSpeechClient client(&network, server.url().toString());
        const QList<ElevenLabsVoice> voices = awaitTask(client.availableVoices(u" key "_qs, {}));
        QCOMPARE(voices.size(), 2);
        QCOMPARE(
            voices.at(0), (ElevenLabsVoice {u"id0"_qs, u"Rachel"_qs, u"premade"_qs, {{u"accent"_qs, u"american"_qs}}}));
        QCOMPARE(voices.at(1).name, u"Bella"_qs);
        const auto request = server.requests().front();
        QCOMPARE(request.method, std::string("GET"));
        QCOMPARE(request.path, std::string("/v1/voices"));
        QCOMPARE(request.header("xi-api-key"), std::string("key"));
    }

    void voicesHashOverAllFields()
    {
        const ElevenLabsVoice bella {u"id"_qs, u"Bella"_qs, u"premade"_qs, {{u"accent"_qs, u"american"_qs}}};
        ElevenLabsVoice otherLabels = bella;
        otherLabels.labels[u"accent"_qs] = u"british"_qs;
        const QSet<ElevenLabsVoice> voices {bella, ElevenLabsVoice(bella), otherLabels};
        QCOMPARE(voices.size(), 2);
        QCOMPARE(qHash(bella, 7), qHash(ElevenLabsVoice(bella), 7));
    }

    void undecodableVoiceListIsInvalid_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no voices") << QByteArray(R"({"items":[]})");
        QTest::newRow("missing category") << QByteArray(R"({"voices":[{"voice_id":"a","name":"A","labels":{}}]})");
        QTest::newRow("null category") << QByteArray(
            R"({"voices":[{"voice_id":"a","name":"A","category":null,"labels":{}}]})");
        QTest::newRow("label not text") << QByteArray(
            R"({"voices":[{"voice_id":"a","name":"A","category":"c","labels":{"age":3}}]})");
        QTest::newRow("not JSON") << QByteArray("voices");
    }

    void undecodableVoiceListIsInvalid()
    {
        QFETCH(QByteArray, body);
        TestHttpServer server;
        server.enqueue(ScriptedReply {200, body.toStdString()});
        QNetworkAccessManager network; // closed before the server stops
        ElevenLabsSpeechClient client(&network, server.url().toString());
        const auto error = speechErrorOf(client.availableVoices(u"k"_qs, {}));
        QVERIFY(error);
        QCOMPARE(error->errorCase(), ElevenLabsSpeechError::Case::InvalidResponse);
    }

    void preferredVoiceByName_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("found"); // empty: none
        QTest::newRow("exact beats an earlier partial")
            << QStringList {u"Bellatrix"_qs, u"Bella"_qs} << u"bella"_qs << u"Bella"_qs;
        QTest::newRow("partial when no exact") << QStringList {u"Adam"_qs, u"Bella - Professional, Bright, Warm"_qs}
                                               << u"BELLA"_qs << u"Bella - Professional, Bright, Warm"_qs;
        QTest::newRow("first partial in list order")
            << QStringList {u"Isabella"_qs, u"Bellatrix"_qs} << u"bella"_qs << u"Isabella"_qs;
        QTest::newRow("none") << QStringList {u"Adam"_qs} << u"Bella"_qs << QString();
        QTest::newRow("none asked by another name") << QStringList {u"Adam"_qs} << u"Rachel"_qs << QString();
        QTest::newRow("empty name is in no name") << QStringList {u"Adam"_qs, u"Bella"_qs} << QString() << QString();
    }

    void preferredVoiceByName()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, wanted);
        QFETCH(QString, found);
        TestHttpServer server;
        server.enqueue(ScriptedReply {200, voicesJson(names).toStdString()});
        QNetworkAccessManager network; // closed before the server stops
        ElevenLabsSpeechClient client(&network, server.url().toString());
        if (!found.isEmpty()) {
            QCOMPARE(awaitTask(client.resolvePreferredVoice(wanted, u"k"_qs, {})).name, found);
            return;
        }
        const auto error = speechErrorOf(client.resolvePreferredVoice(wanted, u"k"_qs, {}));
        QVERIFY(error);
        QCOMPARE(error->errorDescription(), u"ElevenLabs 请求失败（HTTP 404）：当前账号中没有找到 Bella 声音。"_qs);
    }

    void missingVoicesReadPermission_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("missing");
        QTest::newRow("401 names it") << 401 << u"The API key is missing the permission VOICES_READ"_qs << true;
        QTest::newRow("401 other") << 401 << u"Invalid API key"_qs << false;
        QTest::newRow("403 names it") << 403 << u"missing voices_read"_qs << false;
    }

    void missingVoicesReadPermission()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, missing);
        QCOMPARE(isMissingVoicesReadPermission(ElevenLabsSpeechError::server(status, message)), missing);
        QVERIFY(!isMissingVoicesReadPermission(ElevenLabsSpeechError::missingAPIKey()));
        QVERIFY(!isMissingVoicesReadPermission(SystemError(SystemError::Domain::Network, u"voices_read"_qs)));
    }

    void givenBaseURL_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("accepted"); // empty: refused
        QTest::newRow("https") << u"https://api.example.com"_qs << u"https://api.example.com/v1"_qs;
        QTest::newRow("https with path") << u"https://proxy.example.com/eleven/"_qs
                                         << u"https://proxy.example.com/eleven/v1"_qs;
        QTest::newRow("http loopback") << u"http://127.0.0.1:8080/"_qs << u"http://127.0.0.1:8080/v1"_qs;
        QTest::newRow("http localhost") << u"http://localhost:9"_qs << u"http://localhost:9/v1"_qs;
        QTest::newRow("http ipv6 loopback") << u"http://[::1]:9"_qs << u"http://[::1]:9/v1"_qs;
        QTest::newRow("http remote") << u"http://api.elevenlabs.io"_qs << QString();
        QTest::newRow("http private network") << u"http://192.168.1.2"_qs << QString();
        QTest::newRow("other scheme") << u"ftp://127.0.0.1"_qs << QString();
        QTest::newRow("no host") << u"https:///v1"_qs << QString();
        QTest::newRow("not a URL") << u"api.elevenlabs.io"_qs << QString();
        QTest::newRow("user info") << u"https://user:secret@api.example.com"_qs << QString();
    }

    void givenBaseURL()
    {
        QFETCH(QString, value);
        QFETCH(QString, accepted);
        ElevenLabsSpeechClient client(nullptr, value);
        if (!accepted.isEmpty()) {
            QCOMPARE(client.baseURL().toString(), accepted);
            return;
        }
        QVERIFY(client.baseURL().isEmpty());
        try {
            awaitTask(client.synthesize(u"hello"_qs, u"k"_qs, ElevenLabsSpeechConfiguration::standard(), {}));
            QFAIL("a refused base URL was used");
        } catch (const ElevenLabsBaseUrlError &error) {
            QVERIFY(error.errorDescription().contains(u"QUILLMERE_ELEVENLABS_BASE_URL"_qs));
            QVERIFY(!error.errorDescription().contains(u"secret"_qs));
        }
    }

    // The key rides in a header: a redirect to another origin is refused before that
    // origin sees a connection.
    void redirectsNeverTakeTheKeyElsewhere_data()
    {
        QTest::addColumn<bool>("voices");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sameOrigin");
        QTest::newRow("speech, 307 to another port") << false << 307 << false;
        QTest::newRow("speech, 308 to another port") << false << 308 << false;
        QTest::newRow("speech, 302 to another port") << false << 302 << false;
        QTest::newRow("voices, 301 to another port") << true << 301 << false;
        QTest::newRow("speech, 307 within the origin") << false << 307 << true;
        QTest::newRow("voices, 302 within the origin") << true << 302 << true;
    }
    void redirectsNeverTakeTheKeyElsewhere()
    {
        QFETCH(bool, voices);
        QFETCH(int, status);
        QFETCH(bool, sameOrigin);
        ClosingTcpServer elsewhere;
        TestHttpServer server;
        const QUrl target = sameOrigin ? server.url(u"/moved"_qs) : elsewhere.url(u"/steal"_qs);
        const std::string list = voicesJson({u"Bella"_qs}).toStdString();
        server.setHandler([target, status, voices, list](const RecordedRequest &request) {
            if (request.path == "/moved")
                return voices ? ScriptedReply {200, list} : audioReply();
            ScriptedReply redirect {status};
            redirect.headers = {{"Location", target.toString().toStdString()}};
            return redirect;
        });
        QNetworkAccessManager network; // closed before the servers stop
        ElevenLabsSpeechClient client(&network, server.url().toString());
        const QString failure = voices
            ? failureOf(client.availableVoices(u"xi-secret"_qs, {}))
            : failureOf(client.synthesize(u"hello"_qs, u"xi-secret"_qs, ElevenLabsSpeechConfiguration::standard(), {}));

        QCOMPARE(elsewhere.connectionCount(), 0);
        const auto requests = server.requests();
        if (!sameOrigin) {
            QVERIFY(!failure.isEmpty());
            QCOMPARE(requests.size(), size_t(1));
            return;
        }
        QCOMPARE(failure, QString());
        QCOMPARE(requests.size(), size_t(2));
        QCOMPARE(requests[1].header("xi-api-key"), std::string("xi-secret"));
        if (!voices)
            QCOMPARE(requests[1].body, requests[0].body);
    }

    void oversizedRepliesAreRefused_data()
    {
        QTest::addColumn<bool>("voices");
        QTest::addColumn<size_t>("repeats"); // of 100 bytes
        QTest::addColumn<QString>("failure");
        QTest::newRow("100 MB of audio") << false << size_t(1000000)
                                         << u"ElevenLabs 返回的数据超过 20 MB，已停止接收。"_qs;
        QTest::newRow("audio just above 20 MB")
            << false << size_t(209716) << u"ElevenLabs 返回的数据超过 20 MB，已停止接收。"_qs;
        QTest::newRow("20 MB of audio") << false << size_t(209715) << QString();
        QTest::newRow("voice list of 5 MB")
            << true << size_t(50000) << u"ElevenLabs 返回的数据超过 4 MB，已停止接收。"_qs;
    }
    void oversizedRepliesAreRefused()
    {
        QFETCH(bool, voices);
        QFETCH(size_t, repeats);
        QFETCH(QString, failure);
        TestHttpServer server;
        ScriptedReply huge {200, std::string(100, 'x'), voices ? "application/json" : "audio/mpeg"};
        huge.repeats = repeats;
        huge.chunked = true;
        server.enqueue(huge);
        QNetworkAccessManager network; // closed before the server stops
        ElevenLabsSpeechClient client(&network, server.url().toString());
        const QString outcome = voices
            ? failureOf(client.availableVoices(u"k"_qs, {}))
            : failureOf(client.synthesize(u"hello"_qs, u"k"_qs, ElevenLabsSpeechConfiguration::standard(), {}));
        QCOMPARE(outcome, failure);
        QCOMPARE(server.requestCount(), size_t(1));
    }

    // A paid synthesis reaches a server that drops the connection once, not again by Qt.
    void droppedSynthesisIsNotSentAgain()
    {
        ClosingTcpServer server;
        QNetworkAccessManager network; // closed before the server stops
        ElevenLabsSpeechClient client(&network, server.url().toString());
        QVERIFY(!failureOf(client.synthesize(u"hello"_qs, u"k"_qs, ElevenLabsSpeechConfiguration::standard(), {}))
                     .isEmpty());
        QCOMPARE(server.requestCount(), 1);
    }

    // A key from an old keyring entry may still hold a pasted line break.
    void keysWithControlCharactersNeverReachAHeader_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("inner line feed") << u"xi-abc\ndef"_qs;
        QTest::newRow("header injection") << u"xi-abc\r\nX-Forwarded-Host: evil.example"_qs;
        QTest::newRow("DEL") << u"xi-abc\x7f"_qs;
    }
    void keysWithControlCharactersNeverReachAHeader()
    {
        QFETCH(QString, key);
        TestHttpServer server;
        server.enqueue(audioReply());
        QNetworkAccessManager network; // closed before the server stops
        ElevenLabsSpeechClient client(&network, server.url().toString());
        const QString refusal = UnusableCredentialError(UnusableCredentialError::Kind::APIKey).errorDescription();
        QCOMPARE(
            failureOf(client.synthesize(u"hello"_qs, key, ElevenLabsSpeechConfiguration::standard(), {})), refusal);
        QCOMPARE(failureOf(client.availableVoices(key, {})), refusal);
        QCOMPARE(failureOf(client.resolvePreferredVoice(u"Bella"_qs, key, {})), refusal);

        // A batch stops at its first text: every other one would fail alike.
        QTemporaryDir folder;
        SpeechAudioCache cache(folder.filePath(u"audio"_qs));
        int reports = 0;
        QCOMPARE(failureOf(client.prefetch({u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs}, key,
                     ElevenLabsSpeechConfiguration::standard(), &cache,
                     [&reports](const SpeechPrefetchProgress &) { ++reports; }, {})),
            refusal);
        QCOMPARE(reports, 0);
        QCOMPARE(server.requestCount(), size_t(0));
    }

    void defaultBaseURL()
    {
        ElevenLabsSpeechClient client(nullptr);
        QCOMPARE(client.baseURL().toString(), u"https://api.elevenlabs.io/v1"_qs);
    }
};

QTEST_GUILESS_MAIN(ElevenLabsSpeechClientTest)
#include "tst_elevenlabsspeechclient.moc"
