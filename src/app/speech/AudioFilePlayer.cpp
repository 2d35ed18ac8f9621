/*
 * Plays one file at a time, each playback on a worker thread of its own, and reports what happens
 * through signals on the player's thread. play() creates a session with a new id, run() does the
 * work on the thread, and post() queues its events for handle(), which alone acts on them. Events
 * of a playback that is no longer current do not change the state, yet its session stays in
 * m_sessions until its Ended event, so several workers may be winding down at once.
 * playUntilStarted() waits on top of this for the state to change.
 */
#include "AudioFilePlayer.h"

#include "async/Cancellation.h"
#include "async/StopSignal.h"
#include "modules/ModuleLibrary.h"
#include "speech/AudioPlayback.h"
#include "speech/SpeechPlaybackError.h"

#include <QMetaObject>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <system_error>
#include <thread>

namespace kelvark {

namespace {

// The decoder and the sound server's client are opened on the first playback: most starts
// of the program never play a file.
std::unique_ptr<AudioPlayback> createPlayback()
{
    // A module that cannot be loaded leaves here as a ModuleLoadError, which play() turns into a
    // Failed event.
    auto *create = modules::entryFunction<audioplaybackmodule::Entry>(
        ModuleLoadError::Module::AudioPlayback, audioplaybackmodule::fileName, audioplaybackmodule::entrySymbol);
    return std::unique_ptr<AudioPlayback>(create(AudioFilePlayer::streamName, AudioFilePlayer::targetLatency));
}

} // namespace

// One playback and its worker. It is held by unique_ptr and cannot be copied, because the worker
// keeps a plain pointer to it.
struct AudioFilePlayer::Session {
    const quint64 id;
    const QString path;
    // Made on the main thread, before the worker starts, so that requestStop() can always
    // reach it; null when the module could not be loaded.
    std::unique_ptr<AudioPlayback> playback;
    std::thread thread;

    Session(quint64 sessionID, QString file)
        : id(sessionID)
        , path(std::move(file))
    { }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    // The stop comes before the join, which would otherwise wait for the file to play out. The
    // join cannot be left out: destroying a joinable std::thread ends the program.
    ~Session()
    {
        requestStop();
        if (thread.joinable())
            thread.join();
    }

    void requestStop()
    {
        if (playback)
            playback->requestStop();
    }
};

AudioFilePlayer::AudioFilePlayer(std::chrono::milliseconds startLimit, QObject *parent)
    : QObject(parent)
{
    m_startLimit.setSingleShot(true);
    m_startLimit.setInterval(startLimit);
    connect(&m_startLimit, &QTimer::timeout, this, [this] {
        if (m_state != State::Starting)
            return;
        // Noted before endCurrentSession() sets m_currentID to 0, and before the state change that
        // wakes playUntilStarted(), which compares this id.
        m_failedID = m_currentID;
        endCurrentSession();
        m_errorString = QStringLiteral("Audio playback did not start.");
        setState(State::Stopped);
        Q_EMIT failed(m_errorString);
    });
}

AudioFilePlayer::~AudioFilePlayer()
{
    // All are asked to stop before the first is joined, so the workers wind down together and not
    // one after another.
    for (const auto &session : m_sessions)
        session->requestStop();
    // Each worker ends within one decoded frame or one server message.
    m_sessions.clear();
}

// Runs on the worker thread. It touches only its own session and reaches the owner through post(),
// never through the owner's members.
void AudioFilePlayer::run(Session *session, AudioFilePlayer *owner)
{
    const quint64 id = session->id;
    const QString path = session->path;
    try {
        if (session->playback->play(
                path, [owner, id] { post(owner, id, Event::Started); },
                [owner, id, path] { post(owner, id, Event::Damaged, path); }))
            post(owner, id, Event::Finished);
    } catch (const SpeechPlaybackError &error) {
        // Before the failure: whoever waits for it finds the damage already dealt with.
        if (error.cause() == SpeechPlaybackError::Cause::DamagedFile)
            post(owner, id, Event::Damaged, path);
        post(owner, id, Event::Failed, error.errorDescription());
    } catch (const std::exception &error) {
        post(owner, id, Event::Failed, QString::fromLocal8Bit(error.what()));
    }
    // Has to be the last event: on receiving it handle() destroys the session and joins this
    // thread.
    post(owner, id, Event::Ended);
}

void AudioFilePlayer::post(AudioFilePlayer *owner, quint64 id, Event event, QString text)
{
    // The owner outlives every worker (its destructor joins them), and Qt drops events
    // still queued for it when it goes.
    QMetaObject::invokeMethod(
        owner, [owner, id, event, text] { owner->handle(id, event, text); }, Qt::QueuedConnection);
}

void AudioFilePlayer::handle(quint64 id, Event event, const QString &text)
{
    // Handled before the id check, since superseded sessions must be removed too. Erasing joins
    // the worker, which has nothing left to do after this event.
    if (event == Event::Ended) {
        std::erase_if(m_sessions, [id](const std::unique_ptr<Session> &session) { return session->id == id; });
        return;
    }
    if (event == Event::Damaged) {
        // Even of a superseded playback: the file stays damaged.
        Q_EMIT fileDamaged(text);
        return;
    }
    // If playback 4 was replaced by 5, a late Finished of 4 stops here. After stop() or the start
    // limit m_currentID is 0, with the same effect.
    if (id != m_currentID)
        return;
    switch (event) {
    case Event::Started:
        if (m_state == State::Starting) {
            m_startLimit.stop();
            m_startedID = id;
            setState(State::Playing);
            Q_EMIT started();
        }
        break;
    // A failure before the sound began is reported as failed(). Once playing, it ends the playback
    // with finished(), and the error text is not kept.
    case Event::Failed:
        m_currentID = 0;
        m_startLimit.stop();
        if (m_state == State::Starting) {
            m_failedID = id;
            m_errorString = text;
            setState(State::Stopped);
            Q_EMIT failed(text);
        } else if (m_state == State::Playing) {
            setState(State::Stopped);
            Q_EMIT finished();
        }
        break;
    case Event::Finished:
        // Cleared before any signal, so the check after started() has to use m_lastID: if 7
        // finishes and a receiver calls play(), m_lastID is 8 and finished() is not emitted for 7.
        m_currentID = 0;
        m_startLimit.stop();
        // Finished may arrive without a Started before it; the state still passes through Playing,
        // so receivers get started() and then finished().
        if (m_state == State::Starting) {
            m_startedID = id;
            setState(State::Playing);
            Q_EMIT started();
        }
        // A receiver of started() may have stopped or replaced this playback.
        if (m_state == State::Playing && m_lastID == id) {
            setState(State::Stopped);
            Q_EMIT finished();
        }
        break;
    case Event::Ended:
    case Event::Damaged:
        break;
    }
}

void AudioFilePlayer::play(const QString &path)
{
    // The old playback is fully stopped and announced before the new id is taken. Its start timer
    // may keep running, because start() below begins the interval anew.
    if (m_state != State::Stopped) {
        endCurrentSession();
        setState(State::Stopped);
        Q_EMIT stopped();
    }
    const quint64 id = ++m_lastID;
    m_currentID = id;
    m_errorString.clear();
    if (m_source != path) {
        m_source = path;
        Q_EMIT sourceChanged();
    }
    auto session = std::make_unique<Session>(id, path);
    try {
        session->playback = createPlayback();
        // The worker may post events at once, but they are queued for this thread and handled only
        // after play() has returned, when the session is in the list.
        session->thread = std::thread(&AudioFilePlayer::run, session.get(), this);
    } catch (const ModuleLoadError &error) {
        // Queued rather than emitted here: handle() reports a failure only in the Starting state,
        // which is set at the end of this method.
        post(this, id, Event::Failed, error.errorDescription());
        post(this, id, Event::Ended);
    } catch (const std::system_error &error) {
        post(this, id, Event::Failed,
            QStringLiteral("The sound output cannot start: ") + QString::fromLocal8Bit(error.what()));
        post(this, id, Event::Ended);
    }
    // Kept even when the start failed; the Ended event posted above removes it again.
    m_sessions.push_back(std::move(session));
    m_startLimit.start();
    setState(State::Starting);
}

void AudioFilePlayer::stop()
{
    if (m_state == State::Stopped)
        return;
    endCurrentSession();
    m_startLimit.stop();
    setState(State::Stopped);
    Q_EMIT stopped();
}

// Only asks the worker to stop and does not wait for it. With the id cleared, its remaining events
// no longer affect the state.
void AudioFilePlayer::endCurrentSession()
{
    for (const auto &session : m_sessions) {
        if (session->id == m_currentID)
            session->requestStop();
    }
    m_currentID = 0;
}

void AudioFilePlayer::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

// Returns once the sound has begun. Throws SpeechPlaybackError when this playback failed, and
// CancellationError when it was cancelled, stopped or replaced, or when the player was destroyed.
QCoro::Task<> AudioFilePlayer::playUntilStarted(QString path, std::stop_token token)
{
    throwIfCancelled(token);
    const QPointer<AudioFilePlayer> self(this);
    play(path);
    const quint64 id = m_lastID;
    // Every outcome changes the state (a superseding play passes through Stopped). Queued:
    // the waiter never resumes inside play() or stop().
    StopSignal wake(token);
    // Connected after play(), so the change to Starting, already emitted by then, does not wake
    // the waiter.
    connect(this, &AudioFilePlayer::stateChanged, &wake, &StopSignal::fire, Qt::QueuedConnection);
    connect(this, &QObject::destroyed, &wake, &StopSignal::fire, Qt::QueuedConnection);
    co_await qCoro(&wake, &StopSignal::fired);
    // Checked before any member is read, since the player may have been destroyed during the wait.
    if (!self)
        throw CancellationError();
    if (token.stop_requested()) {
        // By now another play() may have taken over, and that playback must not be stopped by this
        // token.
        if (m_currentID == id)
            stop();
        throw CancellationError();
    }
    // Compares ids, not the state: a very short file may already be Stopped again by now, and it
    // still counts as started.
    if (m_startedID == id)
        co_return;
    if (m_failedID == id)
        throw SpeechPlaybackError(m_errorString);
    throw CancellationError();
}

} // namespace kelvark
