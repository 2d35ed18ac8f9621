/*
 * Plays an MP3 file or a source of 16-bit samples through a PulseAudio server, blocking the
 * calling thread until the sound ends, a stop is requested or an error is thrown. Both ways in
 * gather a first stretch of audio, take the sample format from it and hand over to one shared send
 * loop, which pulls further audio through a callback as the server makes room. That loop drives
 * the PulseAudio main loop itself, so the server's replies arrive as callbacks on the same thread.
 * A stop request sets an atomic flag and wakes the loop, which tests the flag between its steps.
 */
#include "PulseAudioPlayback.h"

#include "speech/Mp3Decoder.h"
#include "speech/SpeechPlaybackError.h"

#include <QFile>
#include <QFileInfo>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>

namespace kelvark {

namespace {

// Frames decoded before the server is even asked: a file whose opening cannot be decoded
// fails before anything sounds (the caller then speaks with the system voice).
constexpr int framesCheckedBeforeStart = 3;

QString serverText(int error)
{
    return QString::fromUtf8(pa_strerror(error));
}

// Owns a one-entry property list for the length of a block. The context and the stream copy the
// list when they are created, so it can be freed right after.
struct PropertyList {
    pa_proplist *list = pa_proplist_new();
    PropertyList(const char *key, const QString &value) { pa_proplist_sets(list, key, value.toUtf8().constData()); }
    ~PropertyList() { pa_proplist_free(list); }
    PropertyList(const PropertyList &) = delete;
    PropertyList &operator=(const PropertyList &) = delete;
};

// What the server tells the stream's callbacks.
struct StreamNews {
    // Written only by callbacks that run inside pa_mainloop_iterate(), on the thread that reads
    // them, so plain bools are enough.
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
        // Pending requests go first, so that no reply is delivered during the teardown; the stream
        // goes before the context it belongs to. Any member can still be null, as setting up may
        // end at any step.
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
    // Checked before reading, so that an oversized file is refused without being loaded first.
    if (info.size() > Mp3Decoder::maximumBytes)
        throw SpeechPlaybackError(
            QStringLiteral("The audio file is too large to play."), SpeechPlaybackError::Cause::DamagedFile);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SpeechPlaybackError(QStringLiteral("The audio file cannot be read: ") + file.errorString());
    QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before a failure, so only the error state tells a partial
    // read from a whole file.
    if (file.error() != QFileDevice::NoError)
        throw SpeechPlaybackError(QStringLiteral("The audio file cannot be read: ") + file.errorString());
    return bytes;
}

} // namespace

PulseAudioPlayback::PulseAudioPlayback(QString streamName, std::chrono::milliseconds targetLatency)
    : m_streamName(std::move(streamName))
    , m_targetLatency(targetLatency)
    , m_mainloop(pa_mainloop_new())
{ }

PulseAudioPlayback::~PulseAudioPlayback()
{
    // Connections made on this loop live inside stream(), so playing must have returned before the
    // loop is freed.
    if (m_mainloop)
        pa_mainloop_free(m_mainloop);
}

void PulseAudioPlayback::requestStop()
{
    // The flag goes first, because the woken loop tests it and must find it set. Nothing sets it
    // back, so an object once stopped sends no more audio.
    m_stopRequested = true;
    if (m_mainloop)
        pa_mainloop_wakeup(m_mainloop);
}

bool PulseAudioPlayback::play(
    const QString &path, const std::function<void()> &onStarted, const std::function<void()> &onDamaged)
{
    Mp3Decoder decoder(readAudioFile(path));
    QByteArray first;
    bool decoded = false; // every frame has been taken from the decoder
    for (int i = 0; i < framesCheckedBeforeStart && !decoded; ++i) {
        const std::span<const std::byte> frame = decoder.nextFrame();
        // An empty frame marks the end: a file of two frames leaves on the third pass with decoded
        // set and both frames kept.
        decoded = frame.empty();
        first.append(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()));
    }
    if (first.isEmpty())
        throw SpeechPlaybackError(
            QStringLiteral("The audio file holds no complete audio frame."), SpeechPlaybackError::Cause::DamagedFile);
    // The decoder knows rate and channels only after decoding a frame, which the check above has
    // ensured.
    const pa_sample_spec format {PA_SAMPLE_S16NE, uint32_t(decoder.sampleRate()), uint8_t(decoder.channels())};
    if (!pa_sample_spec_valid(&format))
        throw SpeechPlaybackError(QStringLiteral("The audio file has a sample format the sound server cannot play."));
    return stream(
        format, std::move(first), decoded,
        [&decoder, &onDamaged](QByteArray &pending) {
            // Stays empty when decoding throws, so the lambda returns false and the stream ends as
            // it would at a normal end, with the audio already sent still played out.
            std::span<const std::byte> frame;
            try {
                frame = decoder.nextFrame();
            } catch (const SpeechPlaybackError &) {
                // Damage further in: what came before it has been played.
                onDamaged();
            }
            pending.append(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()));
            return !frame.empty();
        },
        onStarted);
}

bool PulseAudioPlayback::playSamples(const SampleSource &next, const std::function<void()> &onStarted)
{
    Samples samples;
    bool ended = false;
    // Silence at the start is nothing to connect for.
    while (samples.values.empty() && !ended) {
        // The source may take long over a block, so a stop is looked for before each call and once
        // more after the last.
        if (m_stopRequested)
            return false;
        ended = !next(samples);
    }
    if (m_stopRequested)
        return false;
    // A source that ends without a single sample counts as played through, though onStarted is not
    // called.
    if (samples.values.empty())
        return true;
    const pa_sample_spec format {PA_SAMPLE_S16NE, uint32_t(samples.sampleRate), uint8_t(samples.channels)};
    // Tests the original numbers, because the casts above narrow them: 258 channels would become 2
    // in a uint8_t and pass as valid.
    if (samples.sampleRate <= 0 || samples.channels <= 0 || samples.channels > int(PA_CHANNELS_MAX)
        || !pa_sample_spec_valid(&format))
        throw SpeechPlaybackError(QStringLiteral("The voice makes a sample format the sound server cannot play."));
    const auto bytesOf = [](const Samples &block) {
        return QByteArray(
            reinterpret_cast<const char *>(block.values.data()), qsizetype(block.values.size() * sizeof(std::int16_t)));
    };
    QByteArray first = bytesOf(samples);
    return stream(
        format, std::move(first), ended,
        [&](QByteArray &pending) {
            // A fresh block each time, so samples of the previous one are not sent twice. The
            // format is compared only when there are samples, since a stream keeps the format it
            // was created with. The last block may hold samples and still come with false.
            Samples block;
            const bool more = next(block);
            if (!block.values.empty()) {
                if (block.sampleRate != samples.sampleRate || block.channels != samples.channels)
                    throw SpeechPlaybackError(QStringLiteral("The voice changed its sample format while speaking."));
                pending.append(bytesOf(block));
            }
            return more;
        },
        onStarted);
}

// Returns true once the drain is answered or the stream ends from outside after its start, false
// when a stop was requested, and throws when the server cannot be reached or refuses. While
// decoded is false, more() is asked for audio each time pending has been sent completely.
bool PulseAudioPlayback::stream(const pa_sample_spec &format, QByteArray pending, bool decoded,
    const std::function<bool(QByteArray &)> &more, const std::function<void()> &onStarted)
{
    if (m_stopRequested)
        return false;
    if (!m_mainloop)
        throw SpeechPlaybackError(QStringLiteral("The sound output cannot start."));

    StreamNews news; // outlives the connection, whose operations report into it
    ServerConnection server;
    const auto noServer = [&server] {
        // Without a context there is no error number to ask for.
        return SpeechPlaybackError(QStringLiteral("No sound server takes the audio: ")
            + serverText(server.context ? pa_context_errno(server.context) : PA_ERR_INTERNAL));
    };
    const auto refused = [&server] {
        return SpeechPlaybackError(
            QStringLiteral("The sound server refused the audio: ") + serverText(pa_context_errno(server.context)));
    };
    const auto iterate = [this] {
        // Blocks until something happens, such as a server reply, new room for audio or the
        // wake-up from requestStop(). Callers therefore test the stop flag before each call.
        if (pa_mainloop_iterate(m_mainloop, 1, nullptr) < 0)
            throw SpeechPlaybackError(QStringLiteral("The sound output stopped unexpectedly."));
    };

    {
        const PropertyList application(PA_PROP_APPLICATION_NAME, m_streamName);
        server.context = pa_context_new_with_proplist(
            pa_mainloop_get_api(m_mainloop), m_streamName.toUtf8().constData(), application.list);
    }
    // Never start a server behind the user's back: no server means the system voice speaks.
    if (!server.context || pa_context_connect(server.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw noServer();
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(server.context);
        if (state == PA_CONTEXT_READY)
            break;
        // Connecting passes through several good states before READY; a state that is not good
        // means failed or closed.
        if (!PA_CONTEXT_IS_GOOD(state))
            throw noServer();
        if (m_stopRequested)
            return false;
        iterate();
    }

    // One sample for every channel: 4 bytes for 16-bit stereo.
    const size_t frameBytes = pa_frame_size(&format);
    {
        const PropertyList media(PA_PROP_MEDIA_NAME, m_streamName);
        server.stream = pa_stream_new_with_proplist(
            server.context, m_streamName.toUtf8().constData(), &format, nullptr, media.list);
    }
    if (!server.stream)
        throw refused();
    pa_stream_set_started_callback(
        server.stream, [](pa_stream *, void *told) { static_cast<StreamNews *>(told)->started = true; }, &news);
    pa_buffer_attr buffering;
    buffering.maxlength = uint32_t(-1);
    // The wanted latency in bytes: 200 ms of 24000 Hz mono 16-bit audio is 4800 frames, so 9600
    // bytes. The fields set to -1 are left for the server to choose.
    buffering.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(m_targetLatency.count()) * PA_USEC_PER_MSEC, &format));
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
        if (m_stopRequested)
            return false;
        iterate();
    }

    bool reportedStart = false;
    // Several signs can mean the start and more than one may arrive, so the callback is held to
    // one call.
    const auto reportStart = [&] {
        if (!reportedStart)
            onStarted();
        reportedStart = true;
    };
    qsizetype sent = 0; // of pending
    for (;;) {
        if (m_stopRequested)
            return false;
        if (news.started || news.accepted)
            reportStart();
        // Very short audio can be drained before a sign of its start was seen, so the start is
        // still reported before returning. A failed drain ends playing too, as everything has been
        // handed over by then.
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
        // The value size_t(-1) is the error result of pa_stream_writable_size(), not a huge amount
        // of room. Once the drain has been requested, nothing more may be written.
        while (!server.drain && room != size_t(-1) && room >= frameBytes) {
            if (sent == pending.size()) {
                pending.clear();
                sent = 0;
                if (decoded)
                    break;
                decoded = !more(pending);
                // more() may have run for a while, and what it made must not be sent after a stop.
                if (m_stopRequested)
                    return false;
                if (pending.isEmpty())
                    break;
            }
            size_t amount = std::min(room, size_t(pending.size() - sent));
            // Writes must hold whole frames: room for 1023 bytes with 4-byte frames becomes 1020.
            amount -= amount % frameBytes;
            if (amount == 0)
                break;
            // Without a free callback the library copies the bytes, so pending can be refilled
            // right away.
            if (pa_stream_write(server.stream, pending.constData() + sent, amount, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                throw refused();
            sent += qsizetype(amount);
            room -= amount;
            // Requested once, after the first write; it starts playback without waiting for the
            // prebuffer to fill.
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
                    // The reply arrives inside a later iterate(), and either result ends the loop
                    // on its next pass.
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

} // namespace kelvark
