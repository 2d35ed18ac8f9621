#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <span>

struct mpg123_handle_struct;

namespace kelvark {

// Decodes MP3 bytes held in memory to signed 16-bit native-endian PCM, frame by frame.
// Strict on purpose: the bytes must begin with an ID3v2 tag or an MPEG audio frame whose
// successor follows where its header says, and decoding never resyncs through junk, so
// random bytes are refused instead of being "found" to hold frames of noise.
// Not thread-safe; use from one thread at a time.
class Mp3Decoder
{
public:
    // Files beyond this are refused rather than held in memory (hours of speech).
    static constexpr qsizetype maximumBytes = 64 * 1024 * 1024;

    // Throws SpeechPlaybackError when the bytes are not MP3 audio.
    explicit Mp3Decoder(QByteArray bytes);
    ~Mp3Decoder();
    Mp3Decoder(const Mp3Decoder &) = delete;
    Mp3Decoder &operator=(const Mp3Decoder &) = delete;

    // Known once the first frame has been decoded.
    long sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }

    // The next frame's samples; empty at the end of the audio. The span stays valid until
    // the next call. Throws SpeechPlaybackError when a frame is damaged.
    std::span<const std::byte> nextFrame();

    // The rules of mp3::firstFrameOffset() and mp3::framesEnd(), which the audio cache and
    // the sync check files by: what they keep, this plays.
    static qsizetype firstFrameOffset(QByteArrayView bytes);
    static qsizetype framesEnd(QByteArrayView bytes, qsizetype firstFrame);

private:
    QByteArray m_bytes;
    mpg123_handle_struct *m_handle = nullptr;
    long m_rate = 0;
    int m_channels = 0;
    bool m_ended = false;
};

} // namespace kelvark
