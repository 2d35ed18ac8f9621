/*
 * Supplies the user-facing text for each failure case; server messages pass through unchanged.
 */
#include "DeepSeekError.h"

namespace kelvark {

QString DeepSeekError::errorDescription() const
{
    switch (m_case) {
    case Case::Server:
        return m_message;
    case Case::MissingAPIKey:
        return QStringLiteral("请先在设置里填写 DeepSeek API Key。");
    case Case::ReplyTooLarge:
        // Whole megabytes by integer division: a limit of 1048576 bytes shows as 1.
        return QStringLiteral("DeepSeek 返回的内容超过 %1 MB，不像是一张生词卡片，已停止接收。")
            .arg(m_limitBytes / (1024 * 1024));
    case Case::InvalidResponse:
        break;
    }
    return QStringLiteral("DeepSeek 返回内容无法解析。");
}

} // namespace kelvark
