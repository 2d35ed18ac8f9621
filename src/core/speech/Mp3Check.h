#pragma once

#include <QByteArray>

namespace kelvark {

// Whether bytes look like a whole MP3 stream: an optional ID3v2 tag, then an MPEG audio
// frame header whose frame is followed by another frame header (or the end of the data).
// Cheap enough for every store, upload and download; it catches HTML pages, JSON errors,
// empty and cut-off files, not every damaged frame deep inside (decoding does that).
bool looksLikeMp3(const QByteArray &bytes);

} // namespace kelvark
