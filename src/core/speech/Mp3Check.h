#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace kelvark {

// The largest pronunciation file kept, uploaded or downloaded: speech of a card is seconds
// long (tens of kilobytes); this is minutes of audio.
inline constexpr qsizetype speechAudioByteLimit = 16 * 1024 * 1024;

// Whether bytes are a whole MP3 stream: ID3v2 tags, then MPEG audio frames back to back
// from the first to the last, each complete (a closing tag may follow). Catches HTML pages,
// JSON errors, empty and cut-off files; damage inside a frame's audio is the decoder's to
// find. The player's decoder applies the same rules, so a file that passes here plays.
bool looksLikeMp3(QByteArrayView bytes);

namespace mp3 {

// Where the audio's first frame header sits: after any ID3v2 tags, or at 0. -1 when the
// bytes do not begin with an MPEG audio frame header followed by another of the same kind
// where its length says (or by the end of the bytes).
qsizetype firstFrameOffset(QByteArrayView bytes);
// Where the run of frames that starts at the offset ends: at the first thing that is not
// a frame header (a closing tag, say), or at the end of the bytes. -1 when its last frame
// is cut off.
qsizetype framesEnd(QByteArrayView bytes, qsizetype firstFrame);

} // namespace mp3

} // namespace kelvark
