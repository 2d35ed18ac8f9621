#include "Mp3Decoder.h"

#include "speech/Mp3Check.h"
#include "speech/SpeechPlaybackError.h"

#include <mpg123.h>

#include <mutex>

namespace kelvark {

namespace {

void initialiseLibrary()
{
    static std::once_flag once;
    // A no-op in current versions, required by older ones; never concurrently.
    std::call_once(once, [] {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        mpg123_init();
        QT_WARNING_POP
    });
}

[[noreturn]] void refuse(const QString &text)
{
    throw SpeechPlaybackError(text, SpeechPlaybackError::Cause::DamagedFile);
}

} // namespace

qsizetype Mp3Decoder::firstFrameOffset(QByteArrayView bytes)
{
    return mp3::firstFrameOffset(bytes);
}

qsizetype Mp3Decoder::framesEnd(QByteArrayView bytes, qsizetype firstFrame)
{
    return mp3::framesEnd(bytes, firstFrame);
}

Mp3Decoder::Mp3Decoder(QByteArray bytes)
    : m_bytes(std::move(bytes))
{
    if (m_bytes.isEmpty())
        refuse(QStringLiteral("The audio file is empty."));
    if (m_bytes.size() > maximumBytes)
        refuse(QStringLiteral("The audio file is too large to play."));
    const qsizetype offset = firstFrameOffset(m_bytes);
    if (offset < 0)
        refuse(QStringLiteral("The audio file is not MP3 audio."));
    // A cut-off download would end in a click or a clipped word: the system voice is better.
    const qsizetype end = framesEnd(m_bytes, offset);
    if (end < 0)
        refuse(QStringLiteral("The audio file is cut short."));

    initialiseLibrary();
    int error = MPG123_OK;
    m_handle = mpg123_new(nullptr, &error);
    if (!m_handle)
        throw SpeechPlaybackError(
            QStringLiteral("The MP3 decoder cannot start: ") + QString::fromUtf8(mpg123_plain_strerror(error)));
    mpg123_param(m_handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_RESYNC, 0);
    // Any rate and channel count the file has, always as 16-bit samples.
    mpg123_format_none(m_handle);
    const long *supported = nullptr;
    size_t count = 0;
    mpg123_rates(&supported, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(m_handle, supported[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(m_handle) != MPG123_OK
        || mpg123_feed(
               m_handle, reinterpret_cast<const unsigned char *>(m_bytes.constData()) + offset, size_t(end - offset))
            != MPG123_OK) {
        const QString reason = QString::fromUtf8(mpg123_strerror(m_handle));
        mpg123_delete(m_handle);
        m_handle = nullptr;
        refuse(QStringLiteral("The MP3 decoder cannot read the audio file: ") + reason);
    }
    // The decoder keeps its own copy of what it was fed.
    m_bytes = QByteArray();
}

Mp3Decoder::~Mp3Decoder()
{
    if (m_handle) {
        mpg123_close(m_handle);
        mpg123_delete(m_handle);
    }
}

std::span<const std::byte> Mp3Decoder::nextFrame()
{
    // Format messages and header-only frames carry no samples; never loop for ever on them.
    for (int attempt = 0; !m_ended && attempt < 64; ++attempt) {
        off_t frame = 0;
        unsigned char *audio = nullptr;
        size_t bytes = 0;
        const int result = mpg123_decode_frame(m_handle, &frame, &audio, &bytes);
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(m_handle, &rate, &channels, &encoding);
            // The output stream cannot change its format midway: the audio ends there.
            if (m_rate != 0 && (rate != m_rate || channels != m_channels)) {
                m_ended = true;
                break;
            }
            m_rate = rate;
            m_channels = channels;
        } else if (result == MPG123_NEED_MORE || result == MPG123_DONE) {
            // Everything fed has been decoded; a cut-off last frame is dropped.
            m_ended = true;
            break;
        } else if (result != MPG123_OK) {
            m_ended = true;
            refuse(QStringLiteral("The audio file is damaged: ") + QString::fromUtf8(mpg123_strerror(m_handle)));
        }
        if (bytes > 0 && audio && m_rate != 0)
            return {reinterpret_cast<const std::byte *>(audio), bytes};
    }
    return {};
}

} // namespace kelvark
