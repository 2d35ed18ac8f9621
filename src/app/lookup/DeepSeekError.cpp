#include "DeepSeekError.h"

namespace kelvark {

QString DeepSeekError::errorDescription() const
{
    switch (m_case) {
    case Case::Server:
        return m_message;
    case Case::MissingAPIKey:
        return QStringLiteral("请先在设置里填写 DeepSeek API Key。");
    case Case::InvalidResponse:
        break;
    }
    return QStringLiteral("DeepSeek 返回内容无法解析。");
}

} // namespace kelvark
