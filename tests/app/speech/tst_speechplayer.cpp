/*
 * Drives a SpeechPlayer from end to end, with a scripted HTTP server in place of the speech
 * service and a real sound server whose discarding sink takes the audio. A test typically sets a
 * key or fills the cache, calls speak(), waits for the generation task and then compares log
 * lines, request counts, cache entries and server streams. Two ways of speaking are told apart
 * throughout: an MP3 file played by the audio player, and the system voice that steps in when no
 * file can be had or played. Log readers and signal watchers have to exist before the speech they
 * observe, because they see only what happens after their construction.
 */
#include "speech/SpeechPlayer.h"

#include "SoundServerStreams.h"
#include "settings/AppSettings.h"
#include "speech/ElevenLabsSpeechError.h"
#include "speech/SpeechAudioNotifications.h"
#include "support/AwaitTask.h"
#include "support/DiagnosticLog.h"
#include "support/Mp3Fixture.h"
#include "support/TestHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kelvark;
using kelvark::test::awaitTask;
using kelvark::test::RecordedRequest;
using kelvark::test::ScriptedReply;
using kelvark::test::TestHttpServer;

namespace {

// A file that cannot be opened gives an empty array instead of an error; initTestCase() catches
// that with its size check.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(SPEECH_FIXTURES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A body that is not a JSON object, or has no "text" entry, gives an empty string, so a comparison
// with the expected text fails rather than crashes.
QString textOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.bodyBytes()).object().value(u"text"_qs).toString();
}

// Bytes no decoder recognises (a fixed sequence, so every run sees the same reply).
std::string noise(size_t size)
{
    std::string bytes(size, '\0');
    quint32 state = 0x2545F491u;
    // The unsigned 32-bit state wraps around on overflow, which is well defined. The byte is taken
    // from the top of the state because the low bits of such a generator repeat after short
    // periods.
    for (char &byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The log lines written since construction, without their time stamps.
class LogLines
{
public:
    // Remembers where the log ends now. A log that does not exist yet has size 0, so whatever is
    // written to it later counts as new.
    LogLines() { m_start = QFileInfo(diagnosticLogPath()).size(); }
    // Reads the file afresh at each call, so one object can be asked again after a further speech
    // and then returns the earlier lines as well.
    QStringList lines() const
    {
        QFile file(diagnosticLogPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(m_start);
        QStringList result;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // The stamp takes 10 + 1 + 8 + 1 + 5 + 1 = 26 characters. Splitting leaves an empty
            // part after the last line break, which is skipped.
            if (!line.isEmpty())
                result.append(QString::fromUtf8(line).mid(26)); // "yyyy-MM-dd HH:mm:ss +0000 "
        }
        return result;
    }

private:
    qint64 m_start = 0;
};

// The player's stream is on the test's discarding sink now, and it then plays to its end.
bool soundsThroughTheServer(AudioFilePlayer *player)
{
    // The player must already be playing when this is called, so callers come here straight after
    // finishSpeech(); a stopped or failed player gives false at once.
    if (player->state() != AudioFilePlayer::State::Playing)
        return false;
    bool found = false;
    // Other programs may have streams on the same server, so a stream counts only if both its
    // names and its sink match.
    for (const test::ServerStream &stream : test::serverStreams()) {
        found = found
            || (stream.applicationName == u"Quillmere English"_qs && stream.mediaName == u"Quillmere English"_qs
                && stream.sinkName == u"discard"_qs);
    }
    if (!found)
        return false;
    // The playback may end while the server is being asked. Creating the spy first and then
    // reading the state covers both cases: an end before this point shows as Stopped, a later one
    // is caught by the spy within ten seconds.
    QSignalSpy finished(player, &AudioFilePlayer::finished);
    return player->state() == AudioFilePlayer::State::Stopped || finished.wait(10000);
}

QString describe(AudioFilePlayer *player)
{
    // The two strings go into one arg() call, which replaces both markers in a single pass; a
    // percent sign with a digit in the source path is therefore not taken for the next marker.
    return u"state %1 source %2 error %3 "_qs.arg(int(player->state())).arg(player->source(), player->errorString())
        + test::describe(test::serverStreams());
}

// Records whether the system voice started speaking.
struct VoiceWatch {
    // Has to be built before speak(), or the signal for the start of the voice may be missed.
    explicit VoiceWatch(SpeechPlayer &player)
    {
        QObject::connect(&player, &SpeechPlayer::systemVoiceSpeakingChanged, &context, [this](bool speaking) {
            if (speaking)
                spoke = true;
        });
    }
    // The lambda holds a pointer to this watch. With the context as a member, the connection ends
    // together with the watch, even though the player often lives on, as in the rounds of
    // quickSuccessionsOfSpeechAreSafe().
    QObject context;
    // Stays true once set, so a voice that has already finished by the time of the check still
    // counts as having spoken.
    bool spoke = false;
};

} // namespace

// The settings, server, network manager and player are made anew for a test, while the temporary
// folder, the notifications object and the tone serve the whole run.
class SpeechPlayerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;
    // Shared by the players of all tests, so a test that counts its signals makes its own spy and
    // starts from zero.
    SpeechAudioNotifications m_notifications;
    std::unique_ptr<AppSettings> m_settings;
    // Holds raw pointers to the network manager, the settings and the notifications. Being
    // declared after them it is destroyed before them, and cleanup() keeps to the same order for
    // the network manager.
    std::unique_ptr<SpeechPlayer> m_player;
    QByteArray m_tone;

    // Replaces the player of the test, so a reference from an earlier call is dangling afterwards.
    // An empty cache directory means the default one, which init() has emptied; an empty engine
    // name is passed on as it is and leaves the choice to the player.
    SpeechPlayer &makePlayer(const QString &cacheDirectory = QString(), const QString &engine = u"flite"_qs)
    {
        m_player = std::make_unique<SpeechPlayer>(m_network.get(), m_settings.get(),
            cacheDirectory.isEmpty() ? SpeechPlayer::defaultCacheDirectory() : cacheDirectory, engine,
            m_server->url().toString(), &m_notifications);
        return *m_player;
    }

    // Waits for the task that is current at the time of the call, so a test that needs the end of
    // a superseded task must keep its handle before speaking again. The sound or the voice may go
    // on long after this returns.
    void finishSpeech() { awaitTask(m_player->generationTask().waitForFinished()); }

    // Sets a handler that answers every request with the tone, whatever its path, unlike
    // enqueue(), which the tests use for a single scripted reply. The handler outlives this
    // method, so it owns a copy of the bytes.
    void replyWithTone()
    {
        const std::string tone = m_tone.toStdString();
        m_server->setHandler([tone](const RecordedRequest &) { return ScriptedReply {200, tone, "audio/mpeg"}; });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // These names choose the store that a QSettings object without arguments opens. They must
        // be set before init() runs, since it clears that store.
        QCoreApplication::setOrganizationName(u"KelvarkTests"_qs);
        QCoreApplication::setApplicationName(u"SpeechPlayerTest"_qs);
        m_tone = fixture(u"tone.mp3"_qs);
        // Catches a missing fixture here, before it shows up as puzzling failures later. The
        // truncation rows also need a tone well over the 530 bytes they keep.
        QVERIFY(m_tone.size() > 1000);
        // speech-dispatcher, where installed, may never start a daemon for these tests: the
        // private runtime folder has none, so its plug-in cannot speak, as on a desktop that
        // has the plug-in without the daemon.
        qputenv("SPEECHD_CMD", "/bin/false");
    }

    void init()
    {
        // The cache and the settings are emptied before the new AppSettings and any player exist,
        // so nothing from the test before can reach them.
        QDir(SpeechPlayer::defaultCacheDirectory()).removeRecursively();
        QSettings().clear();
        m_settings = std::make_unique<AppSettings>();
        m_server = std::make_unique<TestHttpServer>();
        m_network = std::make_unique<QNetworkAccessManager>();
    }

    // Qt Test calls this after a failed test too, so one failure does not leave a live player
    // behind. The settings stay until the next init() replaces them, when no player points to them
    // any more.
    void cleanup()
    {
        // The player and its connections go before the server stops.
        m_player.reset();
        m_network.reset();
        m_server.reset();
    }

    void speakingTwiceRequestsOnceAndPlaysBothTimes()
    {
        replyWithTone();
        SpeechPlayer &player = makePlayer();
        // The blanks and line break around the key must not reach the service: the request header
        // is compared with the bare "key" below.
        player.setElevenLabsAPIKey(u" key \n"_qs);
        LogLines log;
        QSignalSpy stored(&m_notifications, &SpeechAudioNotifications::audioStored);

        player.speak(u"  hello "_qs);
        finishSpeech();
        QCOMPARE(log.lines(),
            QStringList({u"speech elevenlabs request chars=5"_qs,
                u"speech elevenlabs generated bytes=%1"_qs.arg(m_tone.size())}));
        QCOMPARE(stored.size(), 1);
        QCOMPARE(m_server->requests().front().header("xi-api-key"), std::string("key"));
        // The fixture's discarding sink: the sound really went through the sound server.
        QVERIFY2(soundsThroughTheServer(player.audioPlayer()), qPrintable(describe(player.audioPlayer())));

        // The first text had blanks around it and this one has none. Both trim to the same five
        // characters and so share one cache entry, which is why neither the request count nor the
        // stored count grows.
        player.speak(u"hello"_qs);
        finishSpeech();
        QCOMPARE(log.lines().last(), u"speech elevenlabs cache_hit chars=5"_qs);
        QCOMPARE(m_server->requestCount(), size_t(1));
        QCOMPARE(stored.size(), 1);
        QVERIFY2(soundsThroughTheServer(player.audioPlayer()), qPrintable(describe(player.audioPlayer())));
    }

    void connectionTestAudioPlaysWithoutAKey()
    {
        replyWithTone();
        SpeechPlayer &player = makePlayer();
        const ElevenLabsVoice voice = awaitTask(player.connectStandardVoice(u"  key "_qs, {}));
        QCOMPARE(voice,
            (ElevenLabsVoice {ElevenLabsSpeechConfiguration::bellaVoiceID, u"Bella - Professional, Bright, Warm"_qs,
                u"premade"_qs, {}}));
        QCOMPARE(player.elevenLabsAPIKey(), u"key"_qs);
        // The connection is tested by having one fixed word spoken. The reply is kept in the cache
        // like that of any speech, and the rest of this test builds on that entry.
        QCOMPARE(textOf(m_server->requests().front()), u"concurrent"_qs);
        QVERIFY(player.audioCache().cachedFileURL(u"concurrent"_qs, ElevenLabsSpeechConfiguration::standard()));
        QCOMPARE(player.audioPlayer()->source(), QString()); // the connection test plays nothing
        QVERIFY(test::serverStreams().isEmpty());

        // Without a key no request can be made, so a cache hit is the one way left for this word
        // to sound as a file; a missing entry would bring up the system voice and another log
        // line.
        player.setElevenLabsAPIKey(QString());
        LogLines log;
        player.speak(u"concurrent"_qs);
        finishSpeech();
        QCOMPARE(log.lines(), QStringList({u"speech elevenlabs cache_hit chars=10"_qs}));
        QCOMPARE(m_server->requestCount(), size_t(1));
        QVERIFY2(soundsThroughTheServer(player.audioPlayer()), qPrintable(describe(player.audioPlayer())));
    }

    void failedConnectionChangesNothing()
    {
        // The message inside the JSON body has to come out in the error description, after the
        // HTTP status.
        m_server->enqueue(ScriptedReply {401, R"({"detail":{"message":"Invalid API key"}})"});
        SpeechPlayer &player = makePlayer();
        player.setElevenLabsAPIKey(u"old"_qs);
        try {
            awaitTask(player.connectStandardVoice(u"wrong"_qs, {}));
            QFAIL("connected with a refused key");
        } catch (const ElevenLabsSpeechError &error) {
            QCOMPARE(error.errorDescription(), u"ElevenLabs 请求失败（HTTP 401）：Invalid API key"_qs);
        }
        // A refused key must not replace the working one: the player takes over the new key only
        // when the connection succeeds.
        QCOMPARE(player.elevenLabsAPIKey(), u"old"_qs);
        QVERIFY(!player.audioCache().cachedFileURL(u"concurrent"_qs, ElevenLabsSpeechConfiguration::standard()));
    }

    void noKeyAndNoFileSpeaksWithTheSystemVoice()
    {
        SpeechPlayer &player = makePlayer();
        VoiceWatch voice(player);
        LogLines log;
        // Four code points, three characters as the user counts them.
        player.speak(u"e\u0301te\u0301"_qs.left(4));
        finishSpeech();
        // The full literal has five code units, and left(4) drops the last accent. What remains is
        // e with its accent, t and e: four code points but three user-perceived characters, so the
        // log says 3.
        QCOMPARE(log.lines(), QStringList({u"speech apple fallback reason=missing_elevenlabs_key chars=3"_qs}));
        QTRY_VERIFY_WITH_TIMEOUT(voice.spoke, 10000);
        QCOMPARE(m_server->requestCount(), size_t(0));
    }

    void withoutSpeechDispatcherAnotherEngineSpeaks()
    {
        SpeechPlayer &player = makePlayer(QString(), QString());
        // An empty engine name was passed, so this is the player's own choice. With no speech
        // daemon to be reached, it has to settle on flite.
        QCOMPARE(player.systemVoiceEngine(), u"flite"_qs);
        QVERIFY(!player.availableVoiceOptions().isEmpty());
        VoiceWatch voice(player);
        player.speak(u"hello"_qs);
        finishSpeech();
        QTRY_VERIFY_WITH_TIMEOUT(voice.spoke, 10000);
    }

    void aNewSpeechSilencesTheSystemVoice()
    {
        SpeechPlayer &player = makePlayer();
        // Puts the tone straight into the cache, so that "hello" plays as a file without a key or
        // a request. The configuration must be the one the player will look the text up with.
        player.audioCache().store(m_tone, u"hello"_qs, player.currentConfiguration());
        VoiceWatch voice(player);
        player.speak(u"This sentence is long enough to be still sounding when the next speech begins."_qs);
        finishSpeech();
        QTRY_VERIFY_WITH_TIMEOUT(voice.spoke, 10000);
        // If the voice had already fallen silent by itself, the checks that follow would prove
        // nothing.
        QVERIFY(player.isSystemVoiceSpeaking());

        // Begun only now, so the fallback line of the first sentence is not among the lines
        // compared.
        LogLines log;
        player.speak(u"hello"_qs);
        finishSpeech();
        // The sentence would sound for seconds more; only the file's stream stays.
        QTRY_VERIFY_WITH_TIMEOUT(!player.isSystemVoiceSpeaking() && test::serverStreams().size() <= 1, 2000);
        QCOMPARE(log.lines(), QStringList({u"speech elevenlabs cache_hit chars=5"_qs}));
        QVERIFY2(soundsThroughTheServer(player.audioPlayer()), qPrintable(describe(player.audioPlayer())));
    }

    // The two flags give four rows: the voice is interrupted either while it sounds or while it is
    // still being made, and either by a file's speech or by the next sentence.
    void quickSuccessionsOfSpeechAreSafe_data()
    {
        QTest::addColumn<bool>("untilSounding"); // else each speech is superseded while it is made
        QTest::addColumn<bool>("silenceBetween"); // a file's speech stops the voice in between
        QTest::newRow("speak, stop, speak, once sounding") << true << true;
        QTest::newRow("speak, stop, speak, at once") << false << true;
        QTest::newRow("speak, speak, once sounding") << true << false;
        QTest::newRow("speak, speak, at once") << false << false;
    }

    void quickSuccessionsOfSpeechAreSafe()
    {
        QFETCH(bool, untilSounding);
        QFETCH(bool, silenceBetween);
        SpeechPlayer &player = makePlayer();
        player.audioCache().store(m_tone, u"hello"_qs, player.currentConfiguration());
        const QString sentence = u"This sentence is long enough to be still sounding when the next speech begins."_qs;
        // Many rounds give a clash in timing a chance to show. The round number makes the
        // sentences differ from one another.
        for (int round = 0; round < 40; ++round) {
            VoiceWatch voice(player);
            player.speak(sentence + QString::number(round));
            finishSpeech();
            if (untilSounding)
                QTRY_VERIFY_WITH_TIMEOUT(voice.spoke, 10000);
            // Without this step the next round's sentence itself supersedes the one now sounding
            // or being made.
            if (silenceBetween) {
                player.speak(u"hello"_qs);
                finishSpeech();
                // Checked without waiting: the voice has to be silent by the time the task of the
                // file's speech is done.
                QVERIFY(!player.isSystemVoiceSpeaking());
            }
        }
        // One more full turn after the rounds, to show that the player can still speak, fall
        // silent and play a file.
        VoiceWatch voice(player);
        player.speak(sentence);
        finishSpeech();
        QTRY_VERIFY_WITH_TIMEOUT(voice.spoke, 10000);
        player.speak(u"hello"_qs);
        finishSpeech();
        QVERIFY(!player.isSystemVoiceSpeaking());
        QVERIFY2(soundsThroughTheServer(player.audioPlayer()), qPrintable(describe(player.audioPlayer())));
        // No stream of the voice is left behind.
        QTRY_VERIFY_WITH_TIMEOUT(test::serverStreams().isEmpty(), 2000);
    }

    void destroyingThePlayerMidUtteranceIsSafe_data()
    {
        QTest::addColumn<bool>("untilSounding"); // else while the speech is made
        QTest::newRow("while it sounds") << true;
        QTest::newRow("while it is made") << false;
    }

    void destroyingThePlayerMidUtteranceIsSafe()
    {
        QFETCH(bool, untilSounding);
        for (int round = 0; round < 5; ++round) {
            SpeechPlayer &player = makePlayer();
            VoiceWatch voice(player);
            player.speak(u"This sentence is long enough to be still sounding when the player goes."_qs);
            finishSpeech();
            if (untilSounding) {
                QTRY_VERIFY_WITH_TIMEOUT(voice.spoke, 10000);
                // Makes sure there is a stream to lose; otherwise finding none after the reset
                // would say nothing.
                QVERIFY(!test::serverStreams().isEmpty());
            }
            // The watch is still alive here, and so is the reference to the player, which must not
            // be used from now on. Qt removes the watch's connection along with the player.
            m_player.reset();
            // Its stream goes with it.
            QVERIFY(test::serverStreams().isEmpty()
                || QTest::qWaitFor([] { return test::serverStreams().isEmpty(); }, 2000));
        }
        // A new player has to be able to speak after the others were torn down in mid-speech.
        SpeechPlayer &player = makePlayer();
        VoiceWatch voice(player);
        player.speak(u"hello"_qs);
        finishSpeech();
        QTRY_VERIFY_WITH_TIMEOUT(voice.spoke, 10000);
    }

    void failuresFallBackToTheSystemVoice_data()
    {
        // This name selects the branch that sets up the failure in the test method; a name without
        // a branch of its own ends in the last else, as "no server" does.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("fallbackLine"); // empty: any description
        QTest::addColumn<bool>("stored");
        const QString fallback = u"speech elevenlabs fallback error="_qs;
        QTest::newRow("server error") << u"500"_qs
                                      << fallback + u"ElevenLabs 请求失败（HTTP 500）：internal server error"_qs
                                      << false;
        QTest::newRow("empty reply") << u"empty"_qs << fallback + u"ElevenLabs 返回了无法读取的响应。"_qs << false;
        // A reply that is no whole MP3 stream is never kept: the next speech asks again.
        const QString notAudio = fallback + u"ElevenLabs 返回的内容不是 MP3 音频，没有保存。"_qs;
        QTest::newRow("reply is not audio") << u"garbage"_qs << notAudio << false;
        QTest::newRow("reply is a truncated MP3") << u"truncated"_qs << notAudio << false;
        QTest::newRow("reply is an HTML page with status 200") << u"page"_qs << notAudio << false;
        QTest::newRow("cache cannot be written") << u"unwritable"_qs << QString() << false;
        // The one row where the file stays cached: the audio arrived whole and was stored before
        // playback failed, so the fault is not in the file.
        QTest::newRow("no sound server") << u"no server"_qs << QString() << true;
    }

    void failuresFallBackToTheSystemVoice()
    {
        QFETCH(QString, failure);
        QFETCH(QString, fallbackLine);
        QFETCH(bool, stored);
        const QString fallback = u"speech elevenlabs fallback error="_qs;
        QString cacheDirectory;
        if (failure == u"500"_qs) {
            m_server->enqueue(ScriptedReply {500, "<html>broken</html>", "text/html"});
        } else if (failure == u"empty"_qs) {
            m_server->enqueue(ScriptedReply {200, "", "audio/mpeg"});
        } else if (failure == u"garbage"_qs) {
            m_server->enqueue(ScriptedReply {200, noise(8000), "audio/mpeg"});
        } else if (failure == u"truncated"_qs) {
            // The cut leaves five whole frames at the front, so a check that looked only at the
            // beginning of the reply would let it through.
            m_server->enqueue(ScriptedReply {200, m_tone.left(530).toStdString(), "audio/mpeg"});
        } else if (failure == u"page"_qs) {
            m_server->enqueue(
                ScriptedReply {200, "<!DOCTYPE html><html><body>Please sign in</body></html>", "text/html"});
        } else if (failure == u"unwritable"_qs) {
            replyWithTone();
            // A plain file stands where the cache path needs a folder, so the cache directory
            // cannot be created. Unlike removed write permission, this also stops a process
            // running as root.
            const QString blocker = m_root.filePath(u"blocker"_qs);
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            cacheDirectory = blocker + u"/PronunciationAudio"_qs;
        } else {
            replyWithTone();
        }
        SpeechPlayer &player = makePlayer(cacheDirectory);
        player.setElevenLabsAPIKey(u"key"_qs);
        VoiceWatch voice(player);
        LogLines log;
        // The file's playback finds no server; the system voice, which connects once it falls
        // back, finds the test's again.
        const QByteArray savedServer = qgetenv("PULSE_SERVER");
        const auto restoreServer = [savedServer] {
            if (savedServer.isNull())
                qunsetenv("PULSE_SERVER");
            else
                qputenv("PULSE_SERVER", savedServer);
        };
        if (failure == u"no server"_qs) {
            qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(m_root.filePath(u"no-such-socket"_qs)));
            // Before the player hears of the failure (connected first, told first).
            QObject::connect(player.audioPlayer(), &AudioFilePlayer::failed, &m_notifications, restoreServer,
                Qt::SingleShotConnection);
        }
        player.speak(u"hello"_qs);
        finishSpeech();
        // Covers the rows in which the failed signal never came. Where it did, the same value is
        // simply set a second time.
        restoreServer();
        const QStringList lines = log.lines();
        // The failure must show as one request and one fallback line, with no "generated" line in
        // between, even when the audio was stored.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), u"speech elevenlabs request chars=5"_qs);
        QVERIFY2(lines.at(1).startsWith(fallback), qPrintable(lines.at(1)));
        QVERIFY(lines.at(1).size() > fallback.size());
        if (!fallbackLine.isEmpty())
            QCOMPARE(lines.at(1), fallbackLine);
        if (failure == u"no server"_qs)
            QVERIFY2(
                lines.at(1).startsWith(fallback + u"No sound server takes the audio: "_qs), qPrintable(lines.at(1)));
        QTRY_VERIFY_WITH_TIMEOUT(voice.spoke, 10000);
        const auto cached = player.audioCache().cachedFileURL(u"hello"_qs, ElevenLabsSpeechConfiguration::standard());
        QCOMPARE(cached.has_value(), stored);
        // The blocker must be the sole entry, so a failed store leaves no temporary file behind
        // either.
        if (failure == u"unwritable"_qs)
            QVERIFY(
                QDir(m_root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) == QStringList {u"blocker"_qs});
    }

    void unusableCachedFilesAreMadeAgain_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("madeAgain"); // else the store fails and the system voice speaks
        QTest::newRow("folder under the file's name") << u"folder"_qs << false;
        QTest::newRow("empty file") << u"empty"_qs << true;
        QTest::newRow("truncated file") << u"truncated"_qs << true;
        QTest::newRow("HTML page cached as audio") << u"page"_qs << true;
    }

    void unusableCachedFilesAreMadeAgain()
    {
        QFETCH(QString, entry);
        QFETCH(bool, madeAgain);
        replyWithTone();
        SpeechPlayer &player = makePlayer();
        player.setElevenLabsAPIKey(u"key"_qs);
        // Storing the real tone first is how the test learns the path the cache uses for this
        // text; the file is then swapped for an unusable entry under the same name.
        const QString path = player.audioCache().store(m_tone, u"hello"_qs, player.currentConfiguration());
        QVERIFY(QFile::remove(path));
        if (entry == u"folder"_qs) {
            // A folder cannot be overwritten by a file, so the fresh audio has nowhere to go and
            // the store fails.
            QVERIFY(QDir().mkpath(path));
        } else {
            // For the "empty" row nothing is written, since opening for writing already creates a
            // file of size 0. The object closes at the end of this block, so the bytes are on disk
            // before speak() looks at them.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (entry == u"truncated"_qs)
                file.write(m_tone.left(530)); // inside the sixth frame
            else if (entry == u"page"_qs)
                file.write("<html><body>402 Payment Required</body></html>");
        }
        VoiceWatch voice(player);
        LogLines log;
        player.speak(u"hello"_qs);
        finishSpeech();
        // One request shows that the bad entry was not taken for a cache hit.
        QCOMPARE(m_server->requestCount(), size_t(1));
        const QStringList lines = log.lines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), u"speech elevenlabs request chars=5"_qs);
        if (madeAgain) {
            QCOMPARE(lines.at(1), u"speech elevenlabs generated bytes=%1"_qs.arg(m_tone.size()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), m_tone);
            QVERIFY2(soundsThroughTheServer(player.audioPlayer()), qPrintable(describe(player.audioPlayer())));
        } else {
            QVERIFY2(
                lines.at(1).startsWith(u"speech elevenlabs fallback error=Cannot store"_qs), qPrintable(lines.at(1)));
            QTRY_VERIFY_WITH_TIMEOUT(voice.spoke, 10000);
            // The failed store must leave the folder where it was.
            QVERIFY(QFileInfo(path).isDir());
        }
    }

    void aCachedFileThatDoesNotDecodeIsRemoved_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::newRow("with a key: the next speech asks again") << true;
        QTest::newRow("without a key") << false;
    }

    void aCachedFileThatDoesNotDecodeIsRemoved()
    {
        // One whole frame is MP3 by its structure, but the decoder holds it back as the
        // possible start of a stream: nothing can be played from it.
        QFETCH(bool, withKey);
        replyWithTone();
        SpeechPlayer &player = makePlayer();
        if (withKey)
            player.setElevenLabsAPIKey(u"key"_qs);
        // The entry passes the cache's check of the structure, so the player tries to play it, and
        // the damage comes to light only in the decoder.
        const QString path
            = player.audioCache().store(test::mp3Audio("one frame", 1), u"hello"_qs, player.currentConfiguration());
        VoiceWatch voice(player);
        LogLines log;
        player.speak(u"hello"_qs);
        finishSpeech();
        // Removal and fallback belong to the same speech. With a key too, no new request is made
        // at this point: the voice speaks now, and the next speech fetches the audio again.
        QCOMPARE(log.lines(),
            QStringList({u"speech elevenlabs cache_removed reason=damaged"_qs,
                u"speech elevenlabs fallback error=The audio file holds no complete audio frame."_qs}));
        QVERIFY(!QFileInfo::exists(path));
        QTRY_VERIFY_WITH_TIMEOUT(voice.spoke, 10000);
        QCOMPARE(m_server->requestCount(), size_t(0));

        if (!withKey) {
            // Nothing left to play: without a key the system voice speaks from now on.
            QVERIFY(!player.audioCache().cachedFileURL(u"hello"_qs, player.currentConfiguration()));
            return;
        }
        // A second reader, because the first one would return the lines of the damaged file again.
        LogLines next;
        player.speak(u"hello"_qs);
        finishSpeech();
        QCOMPARE(next.lines(),
            QStringList({u"speech elevenlabs request chars=5"_qs,
                u"speech elevenlabs generated bytes=%1"_qs.arg(m_tone.size())}));
        QCOMPARE(m_server->requestCount(), size_t(1));
        QVERIFY2(soundsThroughTheServer(player.audioPlayer()), qPrintable(describe(player.audioPlayer())));
    }

    void aSupersededRequestIsNeitherStoredNorPlayed()
    {
        const std::string tone = m_tone.toStdString();
        m_server->setHandler([tone](const RecordedRequest &request) {
            ScriptedReply reply {200, tone, "audio/mpeg"};
            // Holds back only the reply to the first text, long enough for the second speech to
            // overtake it.
            if (textOf(request) == u"first"_qs)
                reply.delay = std::chrono::milliseconds(1500);
            return reply;
        });
        SpeechPlayer &player = makePlayer();
        player.setElevenLabsAPIKey(u"key"_qs);
        VoiceWatch voice(player);
        QSignalSpy stored(&m_notifications, &SpeechAudioNotifications::audioStored);
        LogLines log;

        player.speak(u"first"_qs);
        // Speaking again replaces the player's task, so this handle is the one way to wait for the
        // first task later on.
        const TaskHandle first = player.generationTask();
        // The first request has to be at the server before the second speech begins; otherwise it
        // might be cancelled before it was sent, and a late reply would not be tested.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(), size_t(1), 5000);
        player.speak(u"second"_qs);
        finishSpeech();
        awaitTask(first.waitForFinished());
        QTest::qWait(1700); // past the moment the first reply would have arrived

        const auto &standard = ElevenLabsSpeechConfiguration::standard();
        QVERIFY(!player.audioCache().cachedFileURL(u"first"_qs, standard));
        const auto second = player.audioCache().cachedFileURL(u"second"_qs, standard);
        QVERIFY(second);
        // One signal only, and its argument is the cache identifier of the second text.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).at(0).toString(), standard.cacheIdentifier(u"second"_qs));
        QCOMPARE(player.audioPlayer()->source(), *second);
        // "first" has 5 characters and "second" has 6. The superseded request leaves no further
        // line, neither "generated" nor a fallback, so being overtaken does not count as a
        // failure.
        QCOMPARE(log.lines(),
            QStringList({u"speech elevenlabs request chars=5"_qs, u"speech elevenlabs request chars=6"_qs,
                u"speech elevenlabs generated bytes=%1"_qs.arg(m_tone.size())}));
        QVERIFY(!voice.spoke);
    }

    void blankTextLeavesPlaybackAlone()
    {
        replyWithTone();
        SpeechPlayer &player = makePlayer();
        player.setElevenLabsAPIKey(u"key"_qs);
        player.speak(u"hello"_qs);
        finishSpeech();
        // Kept for comparison, since a blank text must neither start a task nor cancel the current
        // one.
        const TaskHandle task = player.generationTask();
        LogLines log;
        player.speak(u" \n\t"_qs);
        QVERIFY(log.lines().isEmpty());
        // No event loop has run since the blank speech, so the tone is expected to be still
        // playing, not to have been stopped and started again.
        QCOMPARE(player.audioPlayer()->state(), AudioFilePlayer::State::Playing);
        QCOMPARE(player.generationTask().token().stop_possible(), task.token().stop_possible());
        QVERIFY(!player.generationTask().isCancelled());
    }

    void storedVoiceIsResetAtStartAndFollowsTheConnection()
    {
        {
            // The values are written before the player is made, because its start is what resets
            // them. The inner block ends this object's life before then.
            QSettings settings;
            settings.setValue(u"Kelvark.elevenLabsVoiceID"_qs, u"remembered"_qs);
            settings.setValue(u"Kelvark.elevenLabsVoiceName"_qs, u"Remembered"_qs);
        }
        replyWithTone();
        SpeechPlayer &player = makePlayer();
        QCOMPARE(player.currentConfiguration(), ElevenLabsSpeechConfiguration::standard());

        player.setElevenLabs(u" key "_qs, ElevenLabsVoice {u"voice-2"_qs, u"Rachel"_qs, u"premade"_qs, {}});
        // Only the voice's ID and name may differ from the standard configuration; its other
        // values must stay as they are.
        ElevenLabsSpeechConfiguration expected = ElevenLabsSpeechConfiguration::standard();
        expected.voiceID = u"voice-2"_qs;
        expected.voiceName = u"Rachel"_qs;
        QCOMPARE(player.currentConfiguration(), expected);
        player.speak(u"hello"_qs);
        finishSpeech();
        // The voice ID is the last part of the request path, so this shows that the chosen voice
        // is really asked for and not just remembered.
        QCOMPARE(m_server->requests().front().path, std::string("/v1/text-to-speech/voice-2"));
        QVERIFY(player.audioCache().cachedFileURL(u"hello"_qs, expected));
    }

    void systemVoicesOfTheEngine()
    {
        SpeechPlayer &player = makePlayer();
        const QList<SpeechVoiceOption> options = player.availableVoiceOptions();
        QVERIFY(!options.isEmpty());
        for (const SpeechVoiceOption &option : options) {
            QCOMPARE(option.language, u"en-US"_qs);
            QCOMPARE(option.id, u"flite:"_qs + option.name);
        }
        // With no selection stored, the first voice on offer is used.
        QCOMPARE(player.selectedVoiceIdentifier(), options.first().id);
        // The setting is written past the player, which gets no signal of it, so the next call has
        // to read the stored value anew.
        QSettings().setValue(u"Kelvark.selectedSpeechVoiceIdentifier"_qs, options.last().id);
        QCOMPARE(player.selectedVoiceIdentifier(), options.last().id);
        // An identifier that is not on offer, such as that of a voice since removed, falls back to
        // the first voice instead of being returned.
        QSettings().setValue(u"Kelvark.selectedSpeechVoiceIdentifier"_qs, u"flite:uninstalled"_qs);
        QCOMPARE(player.selectedVoiceIdentifier(), options.first().id);
    }

    void prefetchNeedsAKey()
    {
        replyWithTone();
        SpeechPlayer &player = makePlayer();
        // A key of blanks alone is trimmed to nothing and counts as no key.
        player.setElevenLabsAPIKey(u"  "_qs);
        bool called = false;
        try {
            awaitTask(player.prefetchAll({u"a"_qs}, [&called](const SpeechPrefetchProgress &) { called = true; }, {}));
            QFAIL("prefetched without a key");
        } catch (const ElevenLabsSpeechError &error) {
            QCOMPARE(error.errorCase(), ElevenLabsSpeechError::Case::MissingAPIKey);
        }
        // The missing key has to be noticed before any work starts, so there is neither a progress
        // report nor a request.
        QVERIFY(!called);
        QCOMPARE(m_server->requestCount(), size_t(0));

        player.setElevenLabsAPIKey(u"key"_qs);
        // The third text trims to "a" and is a duplicate, so three entries make two pieces of
        // work, hence the 2s in the summary. No progress callback is given here, which the player
        // has to accept.
        const SpeechPrefetchSummary summary = awaitTask(player.prefetchAll({u"a"_qs, u"b"_qs, u" a"_qs}, nullptr, {}));
        QCOMPARE(summary, (SpeechPrefetchSummary {2, 2, 0, 0}));
        QVERIFY(player.audioCache().cachedFileURL(u"b"_qs, player.currentConfiguration()));
    }
};

// Creates an application object before the tests run, which the network, the timers and the queued
// signals need for their event loop.
QTEST_MAIN(SpeechPlayerTest)
#include "tst_speechplayer.moc"
