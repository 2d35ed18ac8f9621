// Time from speak() to the start of playback of a cached file (budget: under 100 ms, the
// first pronunciation of a session included), and the resident memory the playback costs.
#include "settings/AppSettings.h"
#include "speech/SpeechPlayer.h"
#include "support/AwaitTask.h"
#include "support/BudgetReport.h"
#include "support/ResidentMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace kelvark;

// Measures how long a cached audio file takes from speak() to the start of playback, and how much
// resident memory the process holds at each stage of speech output. Qt Test runs the slots in
// declaration order on one object in one process, and the memory figures depend on that order,
// since whatever one slot loads can still be resident in the next. The measuring slots add their
// rows to a shared report, which the closing slot prints and turns into a pass or a failure.
class SpeechPlaybackFigures : public QObject
{
    Q_OBJECT

    QByteArray m_tone;

private Q_SLOTS:
    void initTestCase()
    {
        // Redirects the standard writable locations to test directories, so it has to come before
        // anything asks for such a path.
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
        // Only a finished signal emitted from here on counts, so the clip must outlast the reading
        // above. After 10 s without one the slot returns and adds none of its rows.
        QVERIFY(finished.wait(10000));
        QTest::qWait(200);
        const double after = bench::residentMegabytes();
        m_report.add(u"resident memory: bare program"_qs, bare, u"MB"_qs);
        m_report.add(u"resident memory: with the audio player"_qs, created, u"MB"_qs);
        m_report.add(u"resident memory: playing"_qs, playing, u"MB"_qs);
        m_report.add(u"resident memory: after the first playback"_qs, after, u"MB"_qs);
    }

    void cachedFileToPlaybackStart()
    {
        QTemporaryDir root;
        // The slot above has already played a file in this process, so this baseline includes
        // whatever that left loaded.
        const double before = bench::residentMegabytes();
        // The system voice engine the program would pick (speech-dispatcher where it runs).
        AppSettings settings;
        SpeechPlayer player(nullptr, &settings, root.filePath(u"audio"_qs));
        const double created = bench::residentMegabytes();
        const ElevenLabsSpeechConfiguration configuration = player.currentConfiguration();
        const int rounds = 30;
        // The cache is filled before any clock starts, with the player's current configuration and
        // the same texts that speak() gets below.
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
            // Checked after the time is taken, so the check adds nothing to the figure. A failure
            // leaves the slot before its rows are added.
            QCOMPARE(player.audioPlayer()->state(), AudioFilePlayer::State::Playing);
            QTest::qWait(50);
        }
        player.audioPlayer()->stop();
        QTest::qWait(200);
        const double after = bench::residentMegabytes();
        // Has to be read before the sort, which puts the fastest round at the front.
        const double first = times.first();
        std::sort(times.begin(), times.end());
        m_report.add(u"speak -> playback started, cached file: first"_qs, first, u"ms"_qs, 100);
        // Of 30 sorted times, index 30 / 2 = 15 is the upper of the two middle values, and index
        // 30 * 9 / 10 = 27 leaves two rounds above it. Only the first time and the median are
        // given the 100 ms budget.
        m_report.add(u"speak -> playback started: median of %1"_qs.arg(rounds), times.at(rounds / 2), u"ms"_qs, 100);
        m_report.add(u"speak -> playback started: p90"_qs, times.at(rounds * 9 / 10), u"ms"_qs);
        m_report.add(u"speak -> playback started: max"_qs, times.last(), u"ms"_qs);
        m_report.add(u"resident memory: before the speech player"_qs, before, u"MB"_qs);
        m_report.add(u"resident memory: with it (engine %1)"_qs.arg(player.systemVoiceEngine()), created, u"MB"_qs);
        m_report.add(u"resident memory: after %1 playbacks"_qs.arg(rounds), after, u"MB"_qs);
    }

    // Last: the flite voice's first utterance loads the voice and the sound server's client.
    void memoryAfterTheFliteVoiceSpoke()
    {
        QTemporaryDir root;
        AppSettings settings;
        SpeechPlayer player(nullptr, &settings, root.filePath(u"audio"_qs), u"flite"_qs);
        const double before = bench::residentMegabytes();
        bool spoke = false;
        // The flag stays true once speech has been reported, so an utterance that ends between two
        // polls below is still noticed.
        connect(&player, &SpeechPlayer::systemVoiceSpeakingChanged, this,
            [&spoke](bool speaking) { spoke = spoke || speaking; });
        player.speak(u"hello"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(spoke, 10000);
        // Needs the wait above: before speech begins this condition could already hold, and the
        // last reading would come too early.
        QTRY_VERIFY_WITH_TIMEOUT(!player.isSystemVoiceSpeaking(), 10000);
        m_report.add(u"resident memory: flite voice ready"_qs, before, u"MB"_qs);
        m_report.add(u"resident memory: after flite spoke once"_qs, bench::residentMegabytes(), u"MB"_qs);
    }

    void cleanupTestCase()
    {
        // Runs after the last test even if an earlier one failed, so the rows gathered until then
        // are still printed.
        if (m_report.print() != 0)
            QFAIL("a figure misses its budget by more than 50 %");
    }

private:
    bench::BudgetReport m_report {u"speech playback bench (budget: playback of a cached file within 100 ms)"_qs};
};

QTEST_MAIN(SpeechPlaybackFigures)
#include "bench_speechplayback.moc"
