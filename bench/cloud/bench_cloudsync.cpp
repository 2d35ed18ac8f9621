// Requests and wall time of the card and audio sync against a local Apache mod_dav:
// the first sync of 1,000 cards with 1,000 audio files, an incremental pass with one
// changed card, and a pass with nothing changed. Run by hand: bench_cloudsync
#include "FaultProxy.h"
#include "SyncMachine.h"

#include "speech/SpeechAudioCache.h"
#include "support/AwaitTask.h"
#include "support/Mp3Fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

using namespace kelvark;
using namespace kelvark::test;

namespace {

struct Figures {
    int requests = 0;
    int indexRequests = 0; // everything but the audio files themselves (PUT/GET *.mp3, shard MKCOL)
    qint64 milliseconds = 0;
};

Figures measure(FaultProxy &proxy, const std::function<void()> &pass)
{
    proxy.clearRequests();
    QElapsedTimer timer;
    timer.start();
    pass();
    Figures figures;
    figures.milliseconds = timer.elapsed();
    if (qEnvironmentVariableIsSet("BENCH_DUMP")) {
        QMap<QString, int> kinds;
        for (const auto &request : proxy.requests()) {
            QString path = QString::fromUtf8(request.path);
            path.replace(QRegularExpression(QStringLiteral("bucket-[0-9a-f]{2}")), QStringLiteral("bucket-xx"));
            path.replace(QRegularExpression(QStringLiteral("/[0-9a-f]{2}/[0-9a-f]{64}")), QStringLiteral("/xx/key"));
            path.replace(QRegularExpression(QStringLiteral("/[0-9a-f]{2}/$")), QStringLiteral("/xx/"));
            path.replace(QRegularExpression(QStringLiteral("^/bench-[^/]*")), QString());
            ++kinds[QString::fromUtf8(request.method) + QLatin1Char(' ') + path];
        }
        for (auto it = kinds.begin(); it != kinds.end(); ++it)
            std::printf("    %5d %s\n", it.value(), qPrintable(it.key()));
    }
    for (const auto &request : proxy.requests()) {
        ++figures.requests;
        const bool audioFile = request.path.endsWith(".mp3")
            || (request.method == "MKCOL" && request.path.contains("/KelvarkAudio/")
                && !request.path.endsWith("/KelvarkAudio/"));
        if (!audioFile)
            ++figures.indexRequests;
    }
    return figures;
}

void print(const char *what, const Figures &figures)
{
    std::printf("%-58s %5d requests (%4d without audio files) %7lld ms\n", what, figures.requests,
        figures.indexRequests, static_cast<long long>(figures.milliseconds));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir fixture;
    const QString script = QStringLiteral(KELVARK_WEBDAV_SCRIPT);
    if (QProcess::execute(script, {QStringLiteral("start"), fixture.path()}) != 0)
        return 1;
    qputenv("KELVARK_WEBDAV_FIXTURE", fixture.path().toUtf8());
    {
        const WebDavTestServer apache = webDavTestServer(QStringLiteral("apache"));
        FaultProxy proxy(apache.url);
        WebDavAccount account = apache.freshAccount(QStringLiteral("bench"));
        account.serverUrl = proxy.url();
        QNetworkAccessManager network;
        SyncMachine a(&network, account);

        QList<VocabularyCard> cards;
        QStringList texts;
        SpeechAudioCache cache(a.audioFolder());
        const int audioBytes = qEnvironmentVariableIntValue("BENCH_AUDIO_BYTES") > 0
            ? qEnvironmentVariableIntValue("BENCH_AUDIO_BYTES")
            : 24 * 1024;
        const QByteArray audio = mp3Audio("bench", int(audioBytes / mp3FrameBytes) + 1);
        for (int i = 0; i < 1000; ++i) {
            cards.append(makeCard(QStringLiteral("word %1").arg(i), at(i)));
            texts.append(cards.last().sourceText);
            cache.store(audio, texts.last(), ElevenLabsSpeechConfiguration::standard());
        }
        auto pass = [&] {
            cards = awaitTask(a.cards->sync(cards, {}));
            awaitTask(a.audio->sync(texts, {}));
        };
        print("first sync, 1,000 cards and 1,000 audio files", measure(proxy, pass));
        print("next pass (fetches its own first upload once)", measure(proxy, pass));
        print("pass with nothing changed", measure(proxy, pass));
        cards[500].chineseDefinition = QStringLiteral("changed");
        cards[500].updatedAt = at(5000);
        print("incremental pass with one changed card", measure(proxy, pass));
        print("pass with nothing changed", measure(proxy, pass));

        // The same first upload straight to Apache, without the counting proxy in between.
        {
            WebDavAccount direct = apache.freshAccount(QStringLiteral("bench-direct"));
            SyncMachine d(&network, direct);
            SpeechAudioCache directCache(d.audioFolder());
            for (const QString &text : texts)
                directCache.store(audio, text, ElevenLabsSpeechConfiguration::standard());
            QElapsedTimer timer;
            timer.start();
            awaitTask(d.cards->sync(cards, {}));
            awaitTask(d.audio->sync(texts, {}));
            std::printf("%-58s %5d requests %32lld ms\n", "first sync without the proxy", d.database->requestCount(),
                static_cast<long long>(timer.elapsed()));
        }

        SyncMachine b(&network, account);
        QList<VocabularyCard> onB;
        print("second machine: first sync, downloads everything", measure(proxy, [&] {
            onB = awaitTask(b.cards->sync({}, {}));
            awaitTask(b.audio->sync(texts, {}));
        }));
        a.reopen();
        print("first machine after a restart, nothing changed", measure(proxy, pass));
    }
    QProcess::execute(script, {QStringLiteral("stop"), fixture.path()});
    return 0;
}
