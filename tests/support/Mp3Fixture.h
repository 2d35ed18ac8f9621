#pragma once

#include <QByteArray>
#include <QString>

// Small MP3 streams built by hand for tests: what a speech service sends, and its damages.
namespace kelvark::test {

// The header of an MPEG-1 layer III frame, 128 kbit/s, 44.1 kHz, mono, no padding: 417
// bytes a frame.
inline constexpr qsizetype mp3FrameBytes = 417;

// One frame of silence (its side information is all zeros).
inline QByteArray mp3Frame()
{
    QByteArray frame(mp3FrameBytes, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0xC0);
    return frame;
}

// An ID3v2.4 tag holding the body (syncsafe size field).
inline QByteArray id3v2Tag(const QByteArray &body)
{
    QByteArray tag("ID3\x04\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.append(char((body.size() >> shift) & 0x7F));
    tag.append(body);
    return tag;
}

// A whole stream: a tag naming what it is of (so streams of different texts differ), then
// the frames.
inline QByteArray mp3Audio(const QByteArray &of, int frames = 3)
{
    QByteArray audio = id3v2Tag(of);
    audio.append(mp3Frame().repeated(frames));
    return audio;
}

} // namespace kelvark::test
