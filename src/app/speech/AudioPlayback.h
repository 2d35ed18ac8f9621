#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace kelvark {

// One playback of one audio file, or of samples made while it plays, through the user's
// sound server, run on a worker thread. Made by the audio-playback module (mpg123 and
// libpulse), which AudioFilePlayer and the system voice open on their first playback.
class AudioPlayback
{
public:
    // Interleaved signed 16-bit samples in the machine's byte order.
    struct Samples {
        std::vector<std::int16_t> values;
        int sampleRate = 0;
        int channels = 1;
    };
    // Fills the next samples; false at the end. Runs on the playing thread and may take its
    // time (what the server holds keeps sounding meanwhile).
    using SampleSource = std::function<bool(Samples &)>;

    virtual ~AudioPlayback() = default;

    // Any thread: makes play() return false soon (within one decoded frame or one server
    // message).
    virtual void requestStop() = 0;

    // Decodes and plays the file on the calling thread. Returns true at the end of the
    // audio, false when asked to stop first. onStarted: the server has begun playing;
    // onDamaged: the decoder found damage after the start (what came before it has been
    // played). Throws SpeechPlaybackError.
    virtual bool play(
        const QString &path, const std::function<void()> &onStarted, const std::function<void()> &onDamaged)
        = 0;

    // Plays what next() gives until it ends, on the calling thread; the format of the
    // first samples is the stream's. Returns true at the end of the audio, false when asked
    // to stop first. onStarted: the server has begun playing. Throws SpeechPlaybackError.
    virtual bool playSamples(const SampleSource &next, const std::function<void()> &onStarted) = 0;
};

namespace audioplaybackmodule {

inline const QString fileName = QStringLiteral("audio-playback.so");
// Returns a new playback, owned by the caller; streamName names the program and its stream
// in the user's mixer.
inline constexpr char entrySymbol[] = "quillmere_audio_playback_v2";
using Entry = AudioPlayback *(const QString &streamName, std::chrono::milliseconds targetLatency);

} // namespace audioplaybackmodule

} // namespace kelvark
