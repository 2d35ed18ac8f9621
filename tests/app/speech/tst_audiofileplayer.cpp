/*
 * Tests MP3 recognition and decoding on bytes in memory, then file playback and the playing of
 * generated samples through a real PulseAudio server. The server is questioned from outside for
 * its streams and clients, so a test sees what really sounds and not just what the player claims.
 * A running server with a sink named "discard" is needed. Some tests point PULSE_SERVER elsewhere
 * for a while; they put the old value back before their final checks, since a failing check
 * returns at once. The tone and its files are made once and shared by the tests.
 */
#include "SoundServerStreams.h"
#include "async/Cancellation.h"
#include "speech/AudioFilePlayer.h"
#include "speech/Mp3Decoder.h"
#include "speech/PulseAudioPlayback.h"
#include "speech/SpeechPlaybackError.h"
#include "support/AwaitTask.h"
#include "support/Mp3Fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

using namespace kelvark;
using kelvark::test::awaitTask;
using kelvark::test::serverStreams;

namespace {

// Gives an empty array when the file cannot be opened; initTestCase() catches that through the
// size of the tone before any test runs.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(SPEECH_FIXTURES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes that look random but are the same on each run, so a row cannot fail by chance because some
// run happened to contain a frame header.
QByteArray noise(qsizetype size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 0x2545F491u;
    for (char &byte : bytes) {
        // Unsigned arithmetic wraps at 32 bits, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        // Takes the top eight bits, as the low bits of such a generator repeat after a short
        // cycle.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// An ID3v2.4 tag of the given body size (syncsafe size field).
QByteArray id3Tag(int bodySize)
{
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end.
    QByteArray tag("ID3\x04\x00\x00", 6);
    // Four bytes carry seven bits each, highest first. A body of 300 becomes 0, 0, 2, 44, as 2 *
    // 128 + 44 = 300. The size leaves out the ten header bytes.
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.append(char((bodySize >> shift) & 0x7F));
    tag.append(QByteArray(bodySize, '\0'));
    return tag;
}

// Seconds of audio in the MP3 bytes.
double durationOf(const QByteArray &mp3)
{
    // Adds up the decoded bytes until an empty frame marks the end. Samples have two bytes, so
    // mono at 22050 Hz makes 44100 bytes a second. The input must hold playable frames, since
    // channels and rate are divisors.
    Mp3Decoder decoder(mp3);
    qint64 bytes = 0;
    for (auto frame = decoder.nextFrame(); !frame.empty(); frame = decoder.nextFrame())
        bytes += qint64(frame.size());
    return double(bytes) / (2.0 * decoder.channels() * double(decoder.sampleRate()));
}

// A tenth of a second of a 440 Hz tone, mono.
AudioPlayback::Samples toneBlock(int sampleRate)
{
    // At 16000 Hz this gives 1600 samples. A tenth of a second holds 44 whole waves of 440 Hz, so
    // blocks played one after another join without a jump.
    AudioPlayback::Samples block;
    block.sampleRate = sampleRate;
    block.values.resize(size_t(sampleRate / 10));
    for (size_t i = 0; i < block.values.size(); ++i)
        block.values[i] = std::int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / sampleRate));
    return block;
}

// Application name, media name and sink must all match, so a stream of another program, or ours on
// another sink, does not count.
bool ourStreamIsOnTheServer()
{
    for (const test::ServerStream &stream : serverStreams()) {
        if (stream.applicationName == AudioFilePlayer::streamName && stream.mediaName == AudioFilePlayer::streamName
            && stream.sinkName == u"discard"_qs)
            return true;
    }
    return false;
}

} // namespace

class AudioFilePlayerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // The fixture's bytes, for tests that decode without a file.
    QByteArray m_tone;
    QString m_tonePath;
    QString m_longTonePath; // the tone four times over: about six seconds

    // Ends the program when writing fails, because a QVERIFY in a helper would only leave the
    // helper and let the test go on. The file is closed on return, so the player finds all the
    // bytes.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_root.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_tone = fixture(u"tone.mp3"_qs);
        // Stops the whole run if the fixture is missing; later rows also cut the tone at fixed
        // lengths and need more than a few frames.
        QVERIFY(m_tone.size() > 1000);
        m_tonePath = write(u"tone.mp3"_qs, m_tone);
        // MP3 frames follow each other without an enclosing container, so the repeated bytes form
        // one longer valid stream.
        m_longTonePath = write(u"long.mp3"_qs, m_tone.repeated(4));
    }

    // Runs after each test and each row, also after a failed one, and polls because a stream
    // leaves the server a little after the player lets go of it.
    void cleanup()
    {
        // Nothing of one test may still sound in the next.
        QTRY_VERIFY_WITH_TIMEOUT(serverStreams().isEmpty(), 5000);
    }

    void recognisesMp3Openings_data()
    {
        // An offset of -1 means "not MP3"; cutShort is then not looked at.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("firstFrame");
        QTest::addColumn<bool>("cutShort");
        const QByteArray tone = fixture(u"tone.mp3"_qs);
        QTest::newRow("frames from the start") << tone << qsizetype(0) << false;
        // The first frame comes after ten header bytes and the body: 10 + 300 = 310.
        QTest::newRow("after an ID3v2 tag") << id3Tag(300) + tone << qsizetype(310) << false;
        // Tags are skipped one after the other: 10 + 20 + 10 + 5 = 45.
        QTest::newRow("after two ID3v2 tags") << id3Tag(20) + id3Tag(5) + tone << qsizetype(45) << false;
        // The closing tag is 3 + 125 = 128 bytes long and must not be taken for a broken last
        // frame.
        QTest::newRow("closing ID3v1 tag") << tone + "TAG" + QByteArray(125, ' ') << qsizetype(0) << false;
        QTest::newRow("random bytes") << noise(8000) << qsizetype(-1) << false;
        QTest::newRow("random bytes after an ID3v2 tag") << id3Tag(40) + noise(8000) << qsizetype(-1) << false;
        // Only tags are skipped. Other bytes in front make the file unrecognised, even though good
        // frames follow.
        QTest::newRow("junk before the frames") << QByteArray("junk") + tone << qsizetype(-1) << false;
        // A valid first header whose successor is not where its length says.
        QTest::newRow("lone header in noise") << tone.left(4) + noise(4000) << qsizetype(-1) << false;
        // Five frames of 104 or 105 bytes take 520 to 525 bytes, so byte 530 lies in the sixth.
        QTest::newRow("cut inside the sixth frame") << tone.left(530) << qsizetype(0) << true;
        QTest::newRow("cut inside the first frame") << tone.left(60) << qsizetype(0) << true;
        // Taking 102 bytes from a last frame of 104 or 105 leaves two or three, fewer than the
        // four of a frame header.
        QTest::newRow("cut inside a header") << tone.left(tone.size() - 102) << qsizetype(0) << true;
        QTest::newRow("ID3v2 tag alone") << id3Tag(100) << qsizetype(-1) << false;
    }

    void recognisesMp3Openings()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, firstFrame);
        QFETCH(bool, cutShort);
        QCOMPARE(Mp3Decoder::firstFrameOffset(bytes), firstFrame);
        // A negative end means that the last frame is incomplete. The call needs a real offset,
        // hence the condition.
        if (firstFrame >= 0)
            QCOMPARE(Mp3Decoder::framesEnd(bytes, firstFrame) < 0, cutShort);
    }

    void decodesTheWholeTone()
    {
        Mp3Decoder decoder(m_tone);
        qint64 samples = 0;
        int frames = 0;
        for (auto frame = decoder.nextFrame(); !frame.empty(); frame = decoder.nextFrame()) {
            // Frame sizes are in bytes; with 16-bit mono samples, half of that is the sample
            // count.
            samples += qint64(frame.size()) / 2;
            ++frames;
        }
        // The L keeps both sides the same type, which QCOMPARE asks for.
        QCOMPARE(decoder.sampleRate(), 22050L);
        QCOMPARE(decoder.channels(), 1);
        // 6269 bytes of 104- and 105-byte frames of 576 samples: nothing dropped at the end.
        QCOMPARE(frames, 60);
        // Admits 32784 to 34560 samples: no more than 60 full frames, and at the least one frame
        // and 1200 samples fewer.
        QVERIFY2(samples >= 59 * 576 - 1200 && samples <= 60 * 576, qPrintable(QString::number(samples)));
    }

    void unplayableFilesFail_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // null: no file
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("damaged"); // the file's bytes are at fault
        QTest::newRow("missing file") << u"missing.mp3"_qs << QByteArray() << u"The audio file does not exist."_qs
                                      << false;
        QTest::newRow("folder") << u"folder.mp3"_qs << QByteArray() << u"The audio file is not a regular file."_qs
                                << false;
        // QByteArray("") is empty but not null, so a file of no bytes is written; QByteArray() in
        // the rows above writes none.
        QTest::newRow("empty file") << u"empty.mp3"_qs << QByteArray("") << u"The audio file is empty."_qs << true;
        QTest::newRow("random bytes") << u"noise.mp3"_qs << noise(8000) << u"The audio file is not MP3 audio."_qs
                                      << true;
        QTest::newRow("HTML error page") << u"page.mp3"_qs << QByteArray("<html><body>quota</body></html>")
                                         << u"The audio file is not MP3 audio."_qs << true;
        // Five whole frames come before the cut, yet nothing may be played: the file is judged
        // before sound starts.
        QTest::newRow("truncated") << u"cut.mp3"_qs << fixture(u"tone.mp3"_qs).left(530)
                                   << u"The audio file is cut short."_qs << true;
        QTest::newRow("a single frame") << u"single.mp3"_qs << test::mp3Audio("one frame", 1)
                                        << u"The audio file holds no complete audio frame."_qs << true;
    }

    void unplayableFilesFail()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QFETCH(bool, damaged);
        QString path = m_root.filePath(name);
        // Makes a folder under the name of an audio file, so the path exists but cannot be read as
        // one.
        if (name == u"folder.mp3"_qs)
            QVERIFY(QDir(m_root.path()).mkpath(name));
        else if (!bytes.isNull())
            path = write(name, bytes);

        AudioFilePlayer player;
        QSignalSpy started(&player, &AudioFilePlayer::started);
        QSignalSpy failed(&player, &AudioFilePlayer::failed);
        QSignalSpy damage(&player, &AudioFilePlayer::fileDamaged);
        try {
            // The failure arrives as an exception out of the awaited task. The player must report
            // the same text through errorString() and exactly one failed signal.
            awaitTask(player.playUntilStarted(path, {}));
            QFAIL("an unplayable file started");
        } catch (const SpeechPlaybackError &failure) {
            QCOMPARE(failure.errorDescription(), error);
        }
        QCOMPARE(player.state(), AudioFilePlayer::State::Stopped);
        QCOMPARE(player.errorString(), error);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(started.size(), 0);
        // Reported before the failure, so that whoever waits for it finds it dealt with.
        QCOMPARE(damage.size(), damaged ? 1 : 0);
        // The first emission may be looked at only where one is expected; its argument tells the
        // listener which file to deal with.
        if (damaged)
            QCOMPARE(damage.at(0).at(0).toString(), path);
        QVERIFY(serverStreams().isEmpty());
    }

    void playsThroughTheServerToTheEnd()
    {
        const double seconds = durationOf(m_tone);
        // 60 frames of 576 samples at 22050 Hz last about 1.57 seconds.
        QVERIFY2(seconds > 1.2 && seconds < 2.0, qPrintable(QString::number(seconds)));
        AudioFilePlayer player;
        QSignalSpy finished(&player, &AudioFilePlayer::finished);
        QSignalSpy stopped(&player, &AudioFilePlayer::stopped);
        // Connected only while playing.
        QVERIFY2(
            !test::serverClients().contains(AudioFilePlayer::streamName), qPrintable(test::serverClients().join(u',')));

        awaitTask(player.playUntilStarted(m_tonePath, {}));
        // Starts only once the start has been reported, when some of the tone may already have
        // sounded; the check below therefore asks for 70 percent of the length, about 1.1 seconds.
        QElapsedTimer sounding;
        sounding.start();
        QCOMPARE(player.state(), AudioFilePlayer::State::Playing);
        QCOMPARE(player.source(), m_tonePath);
        QVERIFY2(ourStreamIsOnTheServer(), qPrintable(describe(serverStreams())));
        QVERIFY(test::serverClients().contains(AudioFilePlayer::streamName));
        // wait() counts only a signal sent while it waits, so the checks before it must take less
        // time than the tone.
        QVERIFY(finished.wait(10000));
        // Played in real time, not thrown away: the end comes after about the tone's length.
        QVERIFY2(sounding.elapsed() > seconds * 1000 * 0.7, qPrintable(QString::number(sounding.elapsed())));
        QCOMPARE(player.state(), AudioFilePlayer::State::Stopped);
        // A natural end sends finished and not stopped, so listeners can tell the two apart.
        QCOMPARE(stopped.size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!test::serverClients().contains(AudioFilePlayer::streamName), 3000);
    }

    void stopEndsTheStreamAtOnce()
    {
        AudioFilePlayer player;
        QSignalSpy finished(&player, &AudioFilePlayer::finished);
        QSignalSpy stopped(&player, &AudioFilePlayer::stopped);
        // The long tone leaves seconds to spare, so stop() surely comes in the middle of it.
        awaitTask(player.playUntilStarted(m_longTonePath, {}));
        QVERIFY(ourStreamIsOnTheServer());
        player.stop();
        QCOMPARE(player.state(), AudioFilePlayer::State::Stopped);
        // Checked without running the event loop in between: stop() has to send its signal before
        // it returns.
        QCOMPARE(stopped.size(), 1);
        // Seconds of the tone are left: only a stop that discards them ends the stream now.
        QTRY_VERIFY_WITH_TIMEOUT(serverStreams().isEmpty(), 2000);
        // The wait runs the event loop, which would deliver a notice queued by another thread.
        QTest::qWait(100); // no late end-of-play notice follows the stop
        QCOMPARE(finished.size(), 0);
        player.stop(); // nothing left to stop
        QCOMPARE(stopped.size(), 1);
    }

    void aNewPlaySupersedesTheLast()
    {
        AudioFilePlayer player;
        QSignalSpy finished(&player, &AudioFilePlayer::finished);
        QSignalSpy stopped(&player, &AudioFilePlayer::stopped);
        awaitTask(player.playUntilStarted(m_longTonePath, {}));
        // The second play begins while the first still sounds. The first must end as stopped,
        // once, and never as finished.
        awaitTask(player.playUntilStarted(m_tonePath, {}));
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(player.source(), m_tonePath);
        // Polled, since the superseded stream may stay on the server for a moment after the new
        // one appears.
        QTRY_COMPARE_WITH_TIMEOUT(serverStreams().size(), qsizetype(1), 2000);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.size(), 1);
    }

    void aPlaybackSupersededBeforeItStartsIsCancelled()
    {
        AudioFilePlayer player;
        QSignalSpy started(&player, &AudioFilePlayer::started);
        // The task is held without being awaited, so play() gets in before the first start can be
        // reported here.
        auto first = player.playUntilStarted(m_longTonePath, {});
        player.play(m_tonePath);
        try {
            awaitTask(std::move(first));
            QFAIL("a superseded playback reported its start");
        } catch (const CancellationError &) { }
        QVERIFY(started.wait(5000));
        // The one start is that of the second file, as source() confirms; the superseded one stays
        // silent.
        QCOMPARE(started.size(), 1);
        QCOMPARE(player.source(), m_tonePath);
        player.stop();
    }

    void aStopRequestCancelsTheStart()
    {
        AudioFilePlayer player;
        std::stop_source source;
        auto starting = player.playUntilStarted(m_longTonePath, source.get_token());
        // The stop comes after the call but before its result is awaited. It must surface as a
        // cancellation, not as a playback error.
        source.request_stop();
        try {
            awaitTask(std::move(starting));
            QFAIL("a cancelled playback reported its start");
        } catch (const CancellationError &) { }
        QCOMPARE(player.state(), AudioFilePlayer::State::Stopped);
        QTRY_VERIFY_WITH_TIMEOUT(serverStreams().isEmpty(), 2000);
    }

    void destroyingMidPlayEndsTheStream()
    {
        auto player = std::make_unique<AudioFilePlayer>();
        awaitTask(player->playUntilStarted(m_longTonePath, {}));
        // Supersedes the sounding playback and stays pending, so the player is destroyed with one
        // playback ending and another just starting.
        auto starting = player->playUntilStarted(m_longTonePath, {});
        QElapsedTimer destroying;
        destroying.start();
        player.reset();
        // Seconds of the tone were left: the workers were stopped, not waited for.
        QVERIFY2(destroying.elapsed() < 3000, qPrintable(QString::number(destroying.elapsed())));
        try {
            // The task outlives its player and must still complete, or this await would hang.
            awaitTask(std::move(starting));
            QFAIL("a destroyed player reported a start");
        } catch (const CancellationError &) { }
        QTRY_VERIFY_WITH_TIMEOUT(serverStreams().isEmpty(), 2000);
    }

    void aServerThatNeverAnswersTimesOut()
    {
        // Accepts the connection, then says nothing.
        // In a short folder: under a deep build folder a socket name can pass the 107 bytes
        // Unix allows.
        QTemporaryDir folder(u"/tmp/kelvark-silent-XXXXXX"_qs);
        // Declared before the player, so it also outlives it when a check fails and the function
        // returns early.
        QLocalServer silent;
        QVERIFY(silent.listen(folder.filePath(u"socket"_qs)));
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(silent.fullServerName()));
        // Shortens the start timeout to half a second. The player is on the heap so that its
        // destruction can be timed further down.
        auto player = std::make_unique<AudioFilePlayer>(std::chrono::milliseconds(500));
        QString error;
        try {
            awaitTask(player->playUntilStarted(m_tonePath, {}));
        } catch (const SpeechPlaybackError &failure) {
            error = failure.errorDescription();
        }
        // A null array means that the variable was unset, which differs from set but empty, so
        // each case is restored in its own way.
        if (saved.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", saved);
        QCOMPARE(error, u"Audio playback did not start."_qs);
        QVERIFY(silent.hasPendingConnections()); // it was this server that kept silent
        QElapsedTimer destroying;
        destroying.start();
        player.reset(); // its worker still waits for the server: it must end, not hang
        QVERIFY2(destroying.elapsed() < 3000, qPrintable(QString::number(destroying.elapsed())));
    }

    void samplesPlayAsTheyAreMade_data()
    {
        QTest::addColumn<QString>("course");
        QTest::addColumn<int>("blocksAsked"); // how often the source is asked
        QTest::addColumn<int>("started"); // the start was reported: 1, 0, or -1 (either: a race with the server)
        QTest::addColumn<QString>("outcome"); // "end", "stopped" or the start of the error
        // The source hands out its fifth block together with "no more", so it is asked five times
        // and not six.
        QTest::newRow("to the end") << u"end"_qs << 5 << 1 << u"end"_qs;
        // The source is asked before any connection is made: with nothing to play, no start is
        // reported and the run still counts as played to the end.
        QTest::newRow("nothing to play connects to nothing") << u"empty"_qs << 1 << 0 << u"end"_qs;
        // Asked to stop while the source is busy with the third block: never asked again.
        QTest::newRow("stopped while samples are made") << u"stop"_qs << 3 << -1 << u"stopped"_qs;
        QTest::newRow("format changes while playing")
            << u"format"_qs << 2 << -1 << u"The voice changed its sample format while speaking."_qs;
        // The count of one shows the same order: the first block is made, then the connection
        // fails.
        QTest::newRow("no sound server") << u"no server"_qs << 1 << 0 << u"No sound server takes the audio: "_qs;
    }

    void samplesPlayAsTheyAreMade()
    {
        QFETCH(QString, course);
        QFETCH(int, blocksAsked);
        QFETCH(int, started);
        QFETCH(QString, outcome);
        const QByteArray saved = qgetenv("PULSE_SERVER");
        if (course == u"no server"_qs)
            qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(m_root.filePath(u"no-such-socket"_qs)));
        PulseAudioPlayback playback(AudioFilePlayer::streamName, AudioFilePlayer::targetLatency);
        // These three are shared between the worker and the main thread while both run, hence
        // atomic. The plain result string is read only after the join.
        std::atomic<int> asked = 0;
        std::atomic<bool> startedPlaying = false;
        std::atomic<bool> stopRequested = false;
        QString result;
        // playSamples() blocks until the end, so it runs on its own thread and leaves this one
        // free to request the stop.
        std::thread worker([&] {
            const AudioPlayback::SampleSource source = [&](AudioPlayback::Samples &samples) {
                // Numbers the blocks from 1, and at the same time tells the main thread how far
                // the worker has come.
                const int block = ++asked;
                if (course == u"empty"_qs)
                    return false;
                if (course == u"stop"_qs && block == 3) {
                    // The main thread asks the playback to stop meanwhile.
                    for (int i = 0; i < 500 && !stopRequested; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                // Only the second block of the "format" course has the other rate, so playback has
                // begun with one format when the next arrives.
                samples = toneBlock(course == u"format"_qs && block == 2 ? 22050 : 16000);
                return block < 5;
            };
            try {
                // The return value tells the two quiet endings apart: true when all was played,
                // false when a stop cut it off.
                result = playback.playSamples(source, [&] { startedPlaying = true; }) ? u"end"_qs : u"stopped"_qs;
            } catch (const SpeechPlaybackError &error) {
                result = error.errorDescription();
            }
        });
        // Also when a check below fails: the worker ends before what it uses goes.
        auto endWorker = qScopeGuard([&] {
            // Destroying a std::thread that has not been joined terminates the program, so an
            // early return has to pass through here. Setting the flag also frees a source still in
            // its wait of up to five seconds.
            playback.requestStop();
            stopRequested = true;
            worker.join();
        });
        if (course == u"stop"_qs)
            QTRY_VERIFY_WITH_TIMEOUT(asked >= 3, 5000);
        endWorker.dismiss();
        if (course == u"stop"_qs) {
            // The order matters: the playback must know of the stop before the source is let go,
            // or it could ask for a fourth block.
            playback.requestStop();
            stopRequested = true;
        }
        // Comes before the environment is restored and the result read, as the worker uses the one
        // and writes the other.
        worker.join();
        if (saved.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", saved);
        // Compares only the beginning, since the text for a missing server goes on with a reason
        // that may vary.
        QVERIFY2(result.startsWith(outcome), qPrintable(result));
        QCOMPARE(asked.load(), blocksAsked);
        // A value of -1 skips the check where the start may or may not win the race against the
        // stop or the error.
        if (started >= 0)
            QCOMPARE(startedPlaying.load(), started == 1);
    }

    void withoutASoundServerPlaybackFails()
    {
        const QByteArray saved = qgetenv("PULSE_SERVER");
        // Nothing exists at this path, so the connection is refused at once instead of running
        // into the start timeout.
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(m_root.filePath(u"no-such-socket"_qs)));
        AudioFilePlayer player;
        QSignalSpy damage(&player, &AudioFilePlayer::fileDamaged);
        QString error;
        try {
            awaitTask(player.playUntilStarted(m_tonePath, {}));
        } catch (const SpeechPlaybackError &failure) {
            error = failure.errorDescription();
        }
        if (saved.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", saved);
        QVERIFY2(error.startsWith(u"No sound server takes the audio: "_qs), qPrintable(error));
        QCOMPARE(player.state(), AudioFilePlayer::State::Stopped);
        QCOMPARE(damage.size(), 0); // the file is fine
    }
};

// No display is needed, but the application object is: signals from the player and awaited tasks
// depend on its event loop.
QTEST_GUILESS_MAIN(AudioFilePlayerTest)
#include "tst_audiofileplayer.moc"
