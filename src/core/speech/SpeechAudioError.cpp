/*
 * Picks the user's message by the stored case; only the incomplete-write text appends the detail
 * given at construction.
 */
#include "speech/SpeechAudioError.h"

namespace kelvark {

QString SpeechAudioError::errorDescription() const
{
    switch (m_case) {
    case Case::NotAudio:
        return QStringLiteral("ElevenLabs 返回的内容不是 MP3 音频，没有保存。");
    case Case::IncompleteWrite:
        return QStringLiteral("发音音频没有完整写入磁盘（磁盘可能已满），没有保存：") + m_detail;
    }
    return {};
}

} // namespace kelvark
