// A batch prefetch of 500 texts against a local server: request count and wall time.
#include "speech/ElevenLabsSpeechClient.h"
#include "speech/SpeechAudioCache.h"
#include "support/AwaitTask.h"
#include "support/Mp3Fixture.h"
#include "support/TestHttpServer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvark;
using kelvark::test::RecordedRequest;
using kelvark::test::ScriptedReply;
using kelvark::test::TestHttpServer;

class SpeechPrefetchBench : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void fiveHundredTexts()
    {
        TestHttpServer server;
        // About one second of 128 kbit/s MP3, the size of a short phrase.
        const std::string audio = test::mp3Audio("phrase", 16000 / int(test::mp3FrameBytes)).toStdString();
        server.setHandler([audio](const RecordedRequest &) { return ScriptedReply {200, audio, "audio/mpeg"}; });
        QTemporaryDir root;
        SpeechAudioCache cache(root.filePath(u"audio"_qs));
        QStringList texts;
        for (int i = 0; i < 500; ++i)
            texts.append(u"word number %1"_qs.arg(i));
        // Every tenth text twice, as libraries hold the same sentence on several cards.
        for (int i = 0; i < 500; i += 10)
            texts.append(u"  word number %1 "_qs.arg(i));

        SpeechPrefetchSummary first;
        SpeechPrefetchSummary second;
        qint64 firstMs = 0;
        qint64 secondMs = 0;
        size_t firstRequests = 0;
        size_t secondRequests = 0;
        {
            QNetworkAccessManager network;
            ElevenLabsSpeechClient client(&network, server.url().toString());
            QElapsedTimer timer;
            timer.start();
            first = test::awaitTask(
                client.prefetch(texts, u"key"_qs, ElevenLabsSpeechConfiguration::standard(), &cache, nullptr, {}));
            firstMs = timer.elapsed();
            firstRequests = server.requestCount();
            timer.restart();
            second = test::awaitTask(
                client.prefetch(texts, u"key"_qs, ElevenLabsSpeechConfiguration::standard(), &cache, nullptr, {}));
            secondMs = timer.elapsed();
            secondRequests = server.requestCount() - firstRequests;
        }
        // The same server answering a body-less request: the floor of the per-request cost
        // (the test server does not set TCP_NODELAY, so each reply waits out a delayed ACK).
        {
            QNetworkAccessManager network;
            ElevenLabsSpeechClient client(&network, server.url().toString());
            server.setHandler([](const RecordedRequest &) { return ScriptedReply {200, R"({"voices":[]})"}; });
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < 50; ++i)
                test::awaitTask(client.availableVoices(u"key"_qs, {}));
            qInfo("voice list GET: %.2f ms per request", double(timer.elapsed()) / 50.0);
        }
        QCOMPARE(first.generated, 500);
        QCOMPARE(second.cached, 500);
        qInfo("prefetch of %lld texts (500 distinct): %zu requests, %lld ms (%.2f ms per text); again with "
              "everything cached: %zu requests, %lld ms",
            static_cast<long long>(texts.size()), firstRequests, static_cast<long long>(firstMs),
            double(firstMs) / 500.0, secondRequests, static_cast<long long>(secondMs));
    }
};

QTEST_GUILESS_MAIN(SpeechPrefetchBench)
#include "SpeechPrefetchBench.moc"
