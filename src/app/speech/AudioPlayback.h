#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace kelvark {

// One playback of one audio file through the user's sound server, run on a worker thread.
// Made by the audio-playback module (mpg123 and libpulse), which AudioFilePlayer opens
// on its first playback.
class AudioPlayback
{
public:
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
};

namespace audioplaybackmodule {

inline const QString fileName = QStringLiteral("audio-playback.so");
// Returns a new playback, owned by the caller; streamName names the program and its stream
// in the user's mixer.
inline constexpr char entrySymbol[] = "quillmere_audio_playback_v1";
using Entry = AudioPlayback *(const QString &streamName, std::chrono::milliseconds targetLatency);

} // namespace audioplaybackmodule

} // namespace kelvark
