#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <vector>

namespace kelvark {

// Plays MP3 files through the user's sound server (PulseAudio, or PipeWire speaking its
// protocol): mpg123 decodes and libpulse sends on a worker thread per playback, which
// connects only while it plays. One playback at a time; a new play() supersedes the last.
// The API is main-thread only. started(), failed() and finished() arrive through the event
// loop, never inside play(); stopped() is emitted inside the stop() or play() that ends a
// playback.
class AudioFilePlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString source READ source NOTIFY sourceChanged)
public:
    enum class State { Stopped, Starting, Playing };
    Q_ENUM(State)

    // How the stream and the program show up in the user's mixer.
    static inline const QString streamName = QStringLiteral("Quillmere English");
    // Audio buffered ahead at the server: small, so that playback starts and stops at once.
    static constexpr std::chrono::milliseconds targetLatency {60};

    // startLimit: a playback that has not started by then fails ("did not start").
    explicit AudioFilePlayer(std::chrono::milliseconds startLimit = std::chrono::seconds(5), QObject *parent = nullptr);
    ~AudioFilePlayer() override;

    // Emits started() once the server has begun playing the first decoded audio, failed()
    // when the file is not playable or no sound server takes it, finished() at the end.
    void play(const QString &path);
    // Ends the playback at once, dropping what the server holds; emits stopped() if one
    // was under way.
    void stop();

    // Plays the file and resumes once it has started. Throws SpeechPlaybackError when it
    // fails, CancellationError when it is stopped or superseded first or the token asks
    // to stop (which stops it).
    QCoro::Task<> playUntilStarted(QString path, std::stop_token token);

    State state() const { return m_state; }
    // The file of the current or last playback.
    QString source() const { return m_source; }
    // Why the last playback failed.
    QString errorString() const { return m_errorString; }

Q_SIGNALS:
    void stateChanged(kelvark::AudioFilePlayer::State state);
    void sourceChanged();
    void started();
    void failed(const QString &errorString);
    void finished();
    void stopped();
    // The file's bytes are not playable audio (not MP3, cut short, damaged frames), found
    // before failed() or during the playback. Arrives before the failed() it causes.
    void fileDamaged(const QString &path);

private:
    struct Session;
    enum class Event { Started, Failed, Damaged, Finished, Ended };

    static void run(Session *session, AudioFilePlayer *owner);
    static void post(AudioFilePlayer *owner, quint64 id, Event event, QString text = QString());
    void handle(quint64 id, Event event, const QString &text);
    void endCurrentSession();
    void setState(State state);

    std::vector<std::unique_ptr<Session>> m_sessions;
    quint64 m_lastID = 0;
    quint64 m_currentID = 0;
    quint64 m_startedID = 0;
    quint64 m_failedID = 0;
    State m_state = State::Stopped;
    QString m_source;
    QString m_errorString;
    QTimer m_startLimit;
};

} // namespace kelvark
