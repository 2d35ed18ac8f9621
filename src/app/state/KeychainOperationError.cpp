#include "KeychainOperationError.h"

namespace kelvark {

namespace {
// Longer backend texts are not a message for the settings window.
constexpr qsizetype messageLimit = 200;
} // namespace

KeychainOperationError::KeychainOperationError(QString operation, Reason reason, int status, QString backendMessage)
    : m_operation(std::move(operation))
    , m_reason(reason)
    , m_status(status)
    , m_backendMessage(std::move(backendMessage))
{ }

QString KeychainOperationError::errorDescription() const
{
    switch (m_reason) {
    case Reason::Locked:
        return QStringLiteral(
            "登录钥匙串（GNOME 钥匙串 / Secret Service）已锁定。请先打开“密码和密钥”并解锁登录钥匙串，然后重试。");
    case Reason::Cancelled:
        return QStringLiteral("钥匙串授权已取消，请重新保存并允许 Quillmere English 访问。");
    case Reason::Other:
        break;
    }
    const QString message = m_backendMessage.simplified();
    // A D-Bus error names buses, interfaces and object paths: it goes to the log only.
    const bool fromBus = message.contains(QLatin1String("GDBus.Error"))
        || message.contains(QLatin1String("org.freedesktop.")) || message.contains(QLatin1String("/org/"));
    const QString detail = message.isEmpty() || fromBus || message.size() > messageLimit
        ? QStringLiteral("错误码 %1").arg(m_status)
        : message;
    return QStringLiteral("钥匙串") + m_operation + QStringLiteral("失败：") + detail;
}

} // namespace kelvark
