#include "speech/Mp3Check.h"

#include <array>
#include <optional>

namespace kelvark {

namespace {

// Length in bytes of the MPEG audio frame whose header starts at `at`, or nothing when
// there is no valid header there (reserved version, layer, bit rate or sample rate).
std::optional<qsizetype> frameLength(const QByteArray &bytes, qsizetype at)
{
    if (at + 4 > bytes.size())
        return std::nullopt;
    const auto b = [&](qsizetype i) { return static_cast<unsigned char>(bytes[at + i]); };
    if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (b(1) >> 3) & 0x3; // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
    const int layer = (b(1) >> 1) & 0x3;   // 1: III, 2: II, 3: I
    const int bitrateIndex = (b(2) >> 4) & 0xF;
    const int sampleIndex = (b(2) >> 2) & 0x3;
    const int padding = (b(2) >> 1) & 0x1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || sampleIndex == 3)
        return std::nullopt;

    static constexpr std::array<std::array<int, 15>, 5> kbps {{
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // V1 L1
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // V1 L2
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // V1 L3
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // V2 L1
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // V2 L2/L3
    }};
    static constexpr std::array<std::array<int, 3>, 4> sampleRates {{
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000},
    }};
    const bool mpeg1 = version == 3;
    const int row = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const int bitrate = kbps[static_cast<size_t>(row)][static_cast<size_t>(bitrateIndex)] * 1000;
    const int sampleRate = sampleRates[static_cast<size_t>(version)][static_cast<size_t>(sampleIndex)];
    if (layer == 3) // layer I: 4-byte slots
        return (12 * bitrate / sampleRate + padding) * 4;
    const int samplesPerFrame = (layer == 1 && !mpeg1) ? 576 : 1152;
    return samplesPerFrame / 8 * bitrate / sampleRate + padding;
}

} // namespace

bool looksLikeMp3(const QByteArray &bytes)
{
    qsizetype at = 0;
    // ID3v2: "ID3", version, flags, then a 28-bit syncsafe size (plus a 10-byte footer flag).
    if (bytes.startsWith("ID3")) {
        if (bytes.size() < 10)
            return false;
        qsizetype size = 0;
        for (int i = 6; i < 10; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte & 0x80)
                return false;
            size = (size << 7) | byte;
        }
        const bool footer = static_cast<unsigned char>(bytes[5]) & 0x10;
        at = 10 + size + (footer ? 10 : 0);
    }
    const std::optional<qsizetype> first = frameLength(bytes, at);
    if (!first || *first < 4)
        return false;
    const qsizetype next = at + *first;
    if (next > bytes.size())
        return false; // cut off inside the first frame
    return next == bytes.size() || frameLength(bytes, next).has_value();
}

} // namespace kelvark
