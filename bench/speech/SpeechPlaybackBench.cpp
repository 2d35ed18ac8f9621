// Time from speak() to the start of playback of a cached file (budget: under 100 ms, the
// first pronunciation of a session included), and the resident memory the playback costs.
#include "AppSettings.h"
#include "SpeechPlayer.h"
#include "support/AwaitTask.h"
#include "support/ResidentMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextToSpeech>

#include <algorithm>

using namespace kelvark;

namespace { } // namespace

class SpeechPlaybackBench : public QObject
{
    Q_OBJECT

    QByteArray m_tone;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"KelvarkBench"_qs);
        QFile fixture(QStringLiteral(SPEECH_FIXTURES "/tone.mp3"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        m_tone = fixture.readAll();
    }

    // First, as the program does it: nothing played yet in this process.
    void memoryOfTheFirstPlayback()
    {
        QTemporaryDir root;
        const double bare = bench::residentMegabytes();
        AudioFilePlayer player;
        const QString path = root.filePath(u"tone.mp3"_qs);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_tone);
        file.close();
        const double created = bench::residentMegabytes();
        QSignalSpy finished(&player, &AudioFilePlayer::finished);
        test::awaitTask(player.playUntilStarted(path, {}));
        const double playing = bench::residentMegabytes();
        QVERIFY(finished.wait(10000));
        QTest::qWait(200);
        const double after = bench::residentMegabytes();
        qInfo("resident memory: bare program %.1f MB, with the audio player %.1f MB, playing %.1f MB, after the "
              "first playback %.1f MB",
            bare, created, playing, after);
    }

    void cachedFileToPlaybackStart()
    {
        QTemporaryDir root;
        const double before = bench::residentMegabytes();
        // The system voice engine the program would pick (speech-dispatcher where it runs).
        AppSettings settings;
        SpeechPlayer player(nullptr, &settings, root.filePath(u"audio"_qs));
        const double created = bench::residentMegabytes();
        const ElevenLabsSpeechConfiguration configuration = player.currentConfiguration();
        const int rounds = 30;
        for (int i = 0; i < rounds; ++i)
            player.audioCache().store(m_tone, u"text %1"_qs.arg(i), configuration);

        QList<double> times;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer timer;
            timer.start();
            player.speak(u"text %1"_qs.arg(i));
            // The speech task ends as soon as the player reports that playback has started.
            test::awaitTask(player.generationTask().waitForFinished());
            times.append(timer.nsecsElapsed() / 1e6);
            QCOMPARE(player.audioPlayer()->state(), AudioFilePlayer::State::Playing);
            QTest::qWait(50);
        }
        player.audioPlayer()->stop();
        QTest::qWait(200);
        const double after = bench::residentMegabytes();
        const double first = times.first();
        std::sort(times.begin(), times.end());
        qInfo("speak -> playback started, cached file, %d rounds: first %.1f ms, median %.1f ms, p90 %.1f ms, "
              "max %.1f ms",
            rounds, first, times.at(rounds / 2), times.at(rounds * 9 / 10), times.last());
        qInfo("resident memory: before the speech player %.1f MB, with it (engine %s) %.1f MB, after %d playbacks "
              "%.1f MB",
            before, qPrintable(player.synthesizer()->engine()), created, rounds, after);
    }

    // Last: Qt's flite engine plays through Qt Multimedia, so its first utterance loads
    // that (speech-dispatcher's engine does not).
    void memoryAfterTheFliteVoiceSpoke()
    {
        QTemporaryDir root;
        AppSettings settings;
        SpeechPlayer player(nullptr, &settings, root.filePath(u"audio"_qs), u"flite"_qs);
        const double before = bench::residentMegabytes();
        bool spoke = false;
        connect(player.synthesizer(), &QTextToSpeech::stateChanged, this,
            [&spoke](QTextToSpeech::State state) { spoke = spoke || state == QTextToSpeech::Speaking; });
        player.speak(u"hello"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(spoke, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(player.synthesizer()->state(), QTextToSpeech::Ready, 10000);
        qInfo("resident memory: flite voice ready %.1f MB, after it spoke once %.1f MB", before,
            bench::residentMegabytes());
    }
};

QTEST_MAIN(SpeechPlaybackBench)
#include "SpeechPlaybackBench.moc"
