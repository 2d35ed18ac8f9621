// A batch prefetch of 500 texts against a local server: request count and wall time.
#include "speech/ElevenLabsSpeechClient.h"
#include "speech/SpeechAudioCache.h"
#include "support/AwaitTask.h"
#include "support/BudgetReport.h"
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

// Runs the same batch prefetch twice against a local HTTP server, with one audio cache kept
// between the passes. The first pass has to generate each distinct text once, and the second has
// to find them all in the cache without a request. A series of voice list calls then shows what a
// bare round trip costs, for comparison with the time per text. The figures collect in m_report,
// which cleanupTestCase() prints and judges.
class SpeechPrefetchFigures : public QObject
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
        // Ends up with 550 entries: 500 plus the 50 repeats for i = 0, 10 ... 490. The repeats
        // differ by their outer spaces, so the expected count of 500 holds only if the client
        // treats both spellings as one text.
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
            // Declared after the network manager it points to, so it is destroyed first.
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
            // The server counts over its whole life, so the second pass is the difference: 500
            // after both passes minus 500 after the first gives 0.
            secondRequests = server.requestCount() - firstRequests;
        }
        // The same server answering a body-less request: the floor of the per-request cost
        // (the test server does not set TCP_NODELAY, so each reply waits out a delayed ACK).
        {
            QNetworkAccessManager network;
            ElevenLabsSpeechClient client(&network, server.url().toString());
            // Replaced only after both prefetches are done, since those need audio in the reply
            // and this call needs JSON.
            server.setHandler([](const RecordedRequest &) { return ScriptedReply {200, R"({"voices":[]})"}; });
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < 50; ++i)
                test::awaitTask(client.availableVoices(u"key"_qs, {}));
            // elapsed() gives whole milliseconds. Spread over 50 sequential calls, that rounding
            // shrinks to 0.02 ms per request.
            m_report.add(u"voice list GET, per request"_qs, double(timer.elapsed()) / 50.0, u"ms"_qs);
        }
        // Both summaries count distinct texts, so 500 is expected here and not 550. A mismatch
        // leaves the slot before the prefetch figures are added.
        QCOMPARE(first.generated, 500);
        QCOMPARE(second.cached, 500);
        m_report.add(u"prefetch of %1 texts (500 distinct): requests"_qs.arg(texts.size()), double(firstRequests),
            u"requests"_qs, 500);
        m_report.add(u"prefetch: time per text"_qs, double(firstMs) / 500.0, u"ms"_qs);
        // Zero is a real budget, as only a negative one means information only. One and a half
        // times zero is still zero, so a single request fails the run.
        m_report.add(u"again, everything cached: requests"_qs, double(secondRequests), u"requests"_qs, 0);
        m_report.add(u"again, everything cached: time"_qs, double(secondMs), u"ms"_qs);
    }

    void cleanupTestCase()
    {
        if (m_report.print() != 0)
            QFAIL("a figure misses its budget by more than 50 %");
    }

private:
    bench::BudgetReport m_report {u"speech prefetch bench, a local stand-in for ElevenLabs"_qs};
};

QTEST_GUILESS_MAIN(SpeechPrefetchFigures)
#include "bench_speechprefetch.moc"
