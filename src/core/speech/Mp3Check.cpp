#include "speech/Mp3Check.h"

#include <array>
#include <optional>

namespace kelvark {

namespace {

struct FrameHeader {
    int version = 0; // 1, 2 or 25 (MPEG 2.5)
    int layer = 0;
    long sampleRate = 0;
    qsizetype length = 0;
};

std::optional<FrameHeader> parseFrameHeader(QByteArrayView bytes, qsizetype at)
{
    if (at < 0 || at + 4 > bytes.size())
        return std::nullopt;
    const auto b1 = static_cast<unsigned char>(bytes[at]);
    const auto b2 = static_cast<unsigned char>(bytes[at + 1]);
    const auto b3 = static_cast<unsigned char>(bytes[at + 2]);
    if (b1 != 0xFF || (b2 & 0xE0) != 0xE0)
        return std::nullopt;
    const int versionBits = (b2 >> 3) & 3;
    const int layerBits = (b2 >> 1) & 3;
    const int bitrateIndex = b3 >> 4;
    const int rateIndex = (b3 >> 2) & 3;
    const int padding = (b3 >> 1) & 1;
    // Reserved values, and free-format streams (bitrate index 0), which speech never uses.
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;

    static constexpr std::array<std::array<int, 15>, 5> kbps {{
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG 1, layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}, // MPEG 1, layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}, // MPEG 1, layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}, // MPEG 2/2.5, layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}, // MPEG 2/2.5, layers II, III
    }};
    static constexpr std::array<std::array<long, 3>, 3> rates {{
        {44100, 48000, 32000},
        {22050, 24000, 16000},
        {11025, 12000, 8000},
    }};

    FrameHeader header;
    header.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    header.layer = 4 - layerBits;
    header.sampleRate = rates[header.version == 1 ? 0 : header.version == 2 ? 1 : 2][rateIndex];
    const int table = header.version == 1 ? header.layer - 1 : header.layer == 1 ? 3 : 4;
    const long bitrate = kbps[table][bitrateIndex] * 1000L;
    if (header.layer == 1)
        header.length = (12 * bitrate / header.sampleRate + padding) * 4;
    else if (header.layer == 3 && header.version != 1)
        header.length = 72 * bitrate / header.sampleRate + padding;
    else
        header.length = 144 * bitrate / header.sampleRate + padding;
    return header;
}

// The size of an ID3v2 tag at the offset, or 0 when there is none.
qsizetype id3v2TagSize(QByteArrayView bytes, qsizetype at)
{
    if (at + 10 > bytes.size() || bytes.sliced(at, 3) != QByteArrayView("ID3"))
        return 0;
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[at + i]); };
    if (byte(3) == 0xFF || byte(4) == 0xFF)
        return 0;
    qsizetype size = 0;
    for (int i = 6; i < 10; ++i) {
        if (byte(i) & 0x80)
            return 0;
        size = (size << 7) | byte(i);
    }
    const bool footer = byte(5) & 0x10;
    return 10 + size + (footer ? 10 : 0);
}

} // namespace

namespace mp3 {

qsizetype firstFrameOffset(QByteArrayView bytes)
{
    qsizetype offset = 0;
    // Tags may follow one another; a handful is plenty for a real file.
    for (int i = 0; i < 4; ++i) {
        const qsizetype tag = id3v2TagSize(bytes, offset);
        if (tag == 0)
            break;
        offset += tag;
    }
    const std::optional<FrameHeader> first = parseFrameHeader(bytes, offset);
    if (!first)
        return -1;
    // A cut-off first frame still marks MP3 audio (framesEnd() tells it is cut short).
    const qsizetype next = offset + first->length;
    if (bytes.size() - next < 4)
        return offset;
    const std::optional<FrameHeader> second = parseFrameHeader(bytes, next);
    if (!second || second->version != first->version || second->layer != first->layer
        || second->sampleRate != first->sampleRate)
        return -1;
    return offset;
}

qsizetype framesEnd(QByteArrayView bytes, qsizetype firstFrame)
{
    qsizetype offset = firstFrame;
    while (const std::optional<FrameHeader> header = parseFrameHeader(bytes, offset)) {
        if (offset + header->length > bytes.size())
            return -1;
        offset += header->length;
    }
    // Fewer than four bytes left over cannot be told from a cut-off header.
    if (offset < bytes.size() && bytes.size() - offset < 4 && static_cast<unsigned char>(bytes[offset]) == 0xFF)
        return -1;
    return offset;
}

} // namespace mp3

bool looksLikeMp3(QByteArrayView bytes)
{
    const qsizetype first = mp3::firstFrameOffset(bytes);
    if (first < 0)
        return false;
    const qsizetype end = mp3::framesEnd(bytes, first);
    return end > first;
}

} // namespace kelvark
