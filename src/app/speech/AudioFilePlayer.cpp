#include "AudioFilePlayer.h"

#include "Mp3Decoder.h"
#include "SpeechPlaybackError.h"
#include "async/Cancellation.h"
#include "async/StopSignal.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace kelvark {

namespace {

// Frames decoded before the server is even asked: a file whose opening cannot be decoded
// fails before anything sounds (the caller then speaks with the system voice).
constexpr int framesCheckedBeforeStart = 3;

QString serverText(int error)
{
    return QString::fromUtf8(pa_strerror(error));
}

struct PropertyList {
    pa_proplist *list = pa_proplist_new();
    PropertyList(const char *key, const QString &value) { pa_proplist_sets(list, key, value.toUtf8().constData()); }
    ~PropertyList() { pa_proplist_free(list); }
    PropertyList(const PropertyList &) = delete;
    PropertyList &operator=(const PropertyList &) = delete;
};

// What the server tells the stream's callbacks.
struct StreamNews {
    bool started = false;
    bool accepted = false;
    bool drained = false;
    bool drainFailed = false;
};

// One connection to the sound server and its playback stream. Dropping the connection
// makes the server discard whatever of the stream it still holds.
struct ServerConnection {
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    pa_operation *trigger = nullptr;
    pa_operation *drain = nullptr;

    ServerConnection() = default;
    ServerConnection(const ServerConnection &) = delete;
    ServerConnection &operator=(const ServerConnection &) = delete;
    ~ServerConnection()
    {
        for (pa_operation *operation : {trigger, drain}) {
            if (operation) {
                pa_operation_cancel(operation);
                pa_operation_unref(operation);
            }
        }
        if (stream) {
            pa_stream_set_started_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
    }
};

QByteArray readAudioFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw SpeechPlaybackError(QStringLiteral("The audio file does not exist."));
    // Folders, and pipes or devices that could block the reader for ever.
    if (!info.isFile())
        throw SpeechPlaybackError(QStringLiteral("The audio file is not a regular file."));
    if (info.size() > Mp3Decoder::maximumBytes)
        throw SpeechPlaybackError(
            QStringLiteral("The audio file is too large to play."), SpeechPlaybackError::Cause::DamagedFile);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SpeechPlaybackError(QStringLiteral("The audio file cannot be read: ") + file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SpeechPlaybackError(QStringLiteral("The audio file cannot be read: ") + file.errorString());
    return bytes;
}

} // namespace

struct AudioFilePlayer::Session {
    const quint64 id;
    const QString path;
    std::atomic<bool> stopRequested {false};
    // Made and freed here, on the main thread, so that requestStop() can always wake it.
    pa_mainloop *const mainloop = pa_mainloop_new();
    std::thread thread;

    Session(quint64 sessionID, QString file)
        : id(sessionID)
        , path(std::move(file))
    { }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session()
    {
        requestStop();
        if (thread.joinable())
            thread.join();
        if (mainloop)
            pa_mainloop_free(mainloop);
    }

    void requestStop()
    {
        stopRequested = true;
        if (mainloop)
            pa_mainloop_wakeup(mainloop);
    }

    // Returns true at the end of the audio, false when asked to stop first. onDamaged: the
    // decoder found damage after the start (what came before it has been played).
    template<typename Started, typename Damaged> bool play(Started &&onStarted, Damaged &&onDamaged);
};

template<typename Started, typename Damaged>
bool AudioFilePlayer::Session::play(Started &&onStarted, Damaged &&onDamaged)
{
    Mp3Decoder decoder(readAudioFile(path));
    QByteArray pending;
    bool decoded = false; // every frame has been taken from the decoder
    for (int i = 0; i < framesCheckedBeforeStart && !decoded; ++i) {
        const std::span<const std::byte> frame = decoder.nextFrame();
        decoded = frame.empty();
        pending.append(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()));
    }
    if (pending.isEmpty())
        throw SpeechPlaybackError(
            QStringLiteral("The audio file holds no complete audio frame."), SpeechPlaybackError::Cause::DamagedFile);
    if (stopRequested)
        return false;
    if (!mainloop)
        throw SpeechPlaybackError(QStringLiteral("The sound output cannot start."));

    StreamNews news; // outlives the connection, whose operations report into it
    ServerConnection server;
    const auto noServer = [&server] {
        return SpeechPlaybackError(QStringLiteral("No sound server takes the audio: ")
            + serverText(server.context ? pa_context_errno(server.context) : PA_ERR_INTERNAL));
    };
    const auto refused = [&server] {
        return SpeechPlaybackError(
            QStringLiteral("The sound server refused the audio: ") + serverText(pa_context_errno(server.context)));
    };
    const auto iterate = [this] {
        if (pa_mainloop_iterate(mainloop, 1, nullptr) < 0)
            throw SpeechPlaybackError(QStringLiteral("The sound output stopped unexpectedly."));
    };

    {
        const PropertyList application(PA_PROP_APPLICATION_NAME, streamName);
        server.context = pa_context_new_with_proplist(
            pa_mainloop_get_api(mainloop), streamName.toUtf8().constData(), application.list);
    }
    // Never start a server behind the user's back: no server means the system voice speaks.
    if (!server.context || pa_context_connect(server.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw noServer();
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(server.context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            throw noServer();
        if (stopRequested)
            return false;
        iterate();
    }

    const pa_sample_spec format {PA_SAMPLE_S16NE, uint32_t(decoder.sampleRate()), uint8_t(decoder.channels())};
    if (!pa_sample_spec_valid(&format))
        throw SpeechPlaybackError(QStringLiteral("The audio file has a sample format the sound server cannot play."));
    const size_t frameBytes = pa_frame_size(&format);
    {
        const PropertyList media(PA_PROP_MEDIA_NAME, streamName);
        server.stream = pa_stream_new_with_proplist(
            server.context, streamName.toUtf8().constData(), &format, nullptr, media.list);
    }
    if (!server.stream)
        throw refused();
    pa_stream_set_started_callback(
        server.stream, [](pa_stream *, void *told) { static_cast<StreamNews *>(told)->started = true; }, &news);
    pa_buffer_attr buffering;
    buffering.maxlength = uint32_t(-1);
    buffering.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(targetLatency.count()) * PA_USEC_PER_MSEC, &format));
    buffering.prebuf = uint32_t(-1);
    buffering.minreq = uint32_t(-1);
    buffering.fragsize = uint32_t(-1);
    if (pa_stream_connect_playback(server.stream, nullptr, &buffering, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
        throw refused();
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(server.stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state))
            throw refused();
        if (stopRequested)
            return false;
        iterate();
    }

    bool reportedStart = false;
    const auto reportStart = [&] {
        if (!reportedStart)
            onStarted();
        reportedStart = true;
    };
    qsizetype sent = 0; // of pending
    for (;;) {
        if (stopRequested)
            return false;
        if (news.started || news.accepted)
            reportStart();
        if (news.drained || news.drainFailed) {
            reportStart();
            return true;
        }
        if (pa_stream_get_state(server.stream) != PA_STREAM_READY) {
            // Ended from outside (the user's mixer, the server going away).
            if (reportedStart)
                return true;
            throw refused();
        }
        size_t room = pa_stream_writable_size(server.stream);
        while (!server.drain && room != size_t(-1) && room >= frameBytes) {
            if (sent == pending.size()) {
                pending.clear();
                sent = 0;
                if (decoded)
                    break;
                std::span<const std::byte> frame;
                try {
                    frame = decoder.nextFrame();
                } catch (const SpeechPlaybackError &) {
                    // Damage further in: what came before it has been played.
                    onDamaged();
                }
                if (frame.empty()) {
                    decoded = true;
                    break;
                }
                pending.append(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()));
            }
            size_t amount = std::min(room, size_t(pending.size() - sent));
            amount -= amount % frameBytes;
            if (amount == 0)
                break;
            if (pa_stream_write(server.stream, pending.constData() + sent, amount, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                throw refused();
            sent += qsizetype(amount);
            room -= amount;
            if (!server.trigger) {
                // Its reply comes once the server holds the first audio and plays it: the
                // start. (A server's own start notice can lag by its idle buffer, seconds.)
                server.trigger = pa_stream_trigger(
                    server.stream,
                    [](pa_stream *, int success, void *userdata) {
                        if (success)
                            static_cast<StreamNews *>(userdata)->accepted = true;
                    },
                    &news);
                if (!server.trigger)
                    throw refused();
            }
        }
        if (decoded && sent == pending.size() && !server.drain) {
            // Ends once the server has played everything sent.
            server.drain = pa_stream_drain(
                server.stream,
                [](pa_stream *, int success, void *userdata) {
                    auto *told = static_cast<StreamNews *>(userdata);
                    (success ? told->drained : told->drainFailed) = true;
                },
                &news);
            if (!server.drain)
                throw refused();
        }
        iterate();
    }
}

AudioFilePlayer::AudioFilePlayer(std::chrono::milliseconds startLimit, QObject *parent)
    : QObject(parent)
{
    m_startLimit.setSingleShot(true);
    m_startLimit.setInterval(startLimit);
    connect(&m_startLimit, &QTimer::timeout, this, [this] {
        if (m_state != State::Starting)
            return;
        m_failedID = m_currentID;
        endCurrentSession();
        m_errorString = QStringLiteral("Audio playback did not start.");
        setState(State::Stopped);
        Q_EMIT failed(m_errorString);
    });
}

AudioFilePlayer::~AudioFilePlayer()
{
    for (const auto &session : m_sessions)
        session->requestStop();
    // Each worker ends within one decoded frame or one server message.
    m_sessions.clear();
}

void AudioFilePlayer::run(Session *session, AudioFilePlayer *owner)
{
    const quint64 id = session->id;
    const QString path = session->path;
    try {
        if (session->play([owner, id] { post(owner, id, Event::Started); },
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
    if (event == Event::Ended) {
        std::erase_if(m_sessions, [id](const std::unique_ptr<Session> &session) { return session->id == id; });
        return;
    }
    if (event == Event::Damaged) {
        // Even of a superseded playback: the file stays damaged.
        Q_EMIT fileDamaged(text);
        return;
    }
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
        m_currentID = 0;
        m_startLimit.stop();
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
        session->thread = std::thread(&AudioFilePlayer::run, session.get(), this);
    } catch (const std::system_error &error) {
        post(this, id, Event::Failed,
            QStringLiteral("The sound output cannot start: ") + QString::fromLocal8Bit(error.what()));
    }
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

QCoro::Task<> AudioFilePlayer::playUntilStarted(QString path, std::stop_token token)
{
    throwIfCancelled(token);
    const QPointer<AudioFilePlayer> self(this);
    play(path);
    const quint64 id = m_lastID;
    // Every outcome changes the state (a superseding play passes through Stopped). Queued:
    // the waiter never resumes inside play() or stop().
    StopSignal wake(token);
    connect(this, &AudioFilePlayer::stateChanged, &wake, &StopSignal::fire, Qt::QueuedConnection);
    connect(this, &QObject::destroyed, &wake, &StopSignal::fire, Qt::QueuedConnection);
    co_await qCoro(&wake, &StopSignal::fired);
    if (!self)
        throw CancellationError();
    if (token.stop_requested()) {
        if (m_currentID == id)
            stop();
        throw CancellationError();
    }
    if (m_startedID == id)
        co_return;
    if (m_failedID == id)
        throw SpeechPlaybackError(m_errorString);
    throw CancellationError();
}

} // namespace kelvark
