/*
 * Builds the text for each failure: a server message passes unchanged, the others name the
 * service, and a limit of 1048576 bytes reads as 1 MB.
 */
#include "ChatServiceError.h"

namespace kelvark {

QString ChatServiceError::errorDescription() const
{
    switch (m_case) {
    case Case::Server:
        return m_message;
    case Case::MissingAPIKey:
        return QStringLiteral("请先在设置里填写 %1 API Key。").arg(m_serviceName);
    case Case::ReplyTooLarge:
        return QStringLiteral("%1 返回的内容超过 %2 MB，不像是一张生词卡片，已停止接收。")
            .arg(m_serviceName)
            .arg(m_limitBytes / (1024 * 1024));
    case Case::InvalidResponse:
        break;
    }
    return QStringLiteral("%1 返回内容无法解析。").arg(m_serviceName);
}

} // namespace kelvark
