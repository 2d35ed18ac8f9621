// Time from speak() to the start of playback of a cached file (budget: under 100 ms).
#include "SpeechPlayer.h"
#include "support/AwaitTask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaPlayer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace kelvark;

class SpeechPlaybackBench : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"KelvarkBench"_qs);
    }

    void cachedFileToPlaybackStart()
    {
        QTemporaryDir root;
        QFile fixture(QStringLiteral(SPEECH_FIXTURES "/tone.mp3"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray tone = fixture.readAll();
        SpeechPlayer player(nullptr, root.filePath(u"audio"_qs), u"flite"_qs);
        const auto &configuration = SpeechPlayer::currentConfiguration();
        const int rounds = 30;
        for (int i = 0; i < rounds; ++i)
            player.audioCache().store(tone, u"text %1"_qs.arg(i), configuration);

        // As in use: the program has been open a moment before the first pronunciation.
        QTest::qWait(1500);
        QList<double> times;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer timer;
            timer.start();
            player.speak(u"text %1"_qs.arg(i));
            // The speech task ends as soon as the player reports that playback has started.
            test::awaitTask(player.generationTask().waitForFinished());
            times.append(timer.nsecsElapsed() / 1e6);
            QCOMPARE(player.audioPlayer()->playbackState(), QMediaPlayer::PlayingState);
            QTest::qWait(50);
        }
        const double first = times.first();
        std::sort(times.begin(), times.end());
        qInfo("speak -> playback started, cached file, %d rounds: first %.1f ms, median %.1f ms, p90 %.1f ms, "
              "max %.1f ms",
            rounds, first, times.at(rounds / 2), times.at(rounds * 9 / 10), times.last());
    }
};

QTEST_MAIN(SpeechPlaybackBench)
#include "SpeechPlaybackBench.moc"
