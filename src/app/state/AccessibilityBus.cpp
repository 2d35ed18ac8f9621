#include "AccessibilityBus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <qcoro/qcorosignal.h>

namespace kelvark {

namespace {

// Nobody waits for the answer, so a slow desktop still gets its say; a hung one reads as
// off in the end instead of holding the one question on the bus for good.
constexpr int callTimeoutMs = 5000;

QDBusMessage propertiesCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), method);
}

QCoro::Task<QDBusMessage> answerTo(QDBusConnection bus, QDBusMessage call)
{
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, callTimeoutMs));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    co_return reply;
}

} // namespace

AccessibilityBus::AccessibilityBus(QDBusConnection bus)
    : m_bus(std::move(bus))
{ }

AccessibilityBus::~AccessibilityBus() = default;

QCoro::Task<bool> AccessibilityBus::isEnabled() const
{
    if (!m_bus.isConnected())
        co_return false;
    QDBusMessage call = propertiesCall(QStringLiteral("Get"));
    // Asking must not start the accessibility bus: a desktop without it running has it off.
    call.setAutoStartService(false);
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    QCoro::Task<QDBusMessage> answering = answerTo(m_bus, call);
    const QDBusMessage reply = co_await answering;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    const bool enabled = reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    co_return enabled;
}

QCoro::Task<bool> AccessibilityBus::enable()
{
    if (!m_bus.isConnected())
        co_return false;
    QDBusMessage call = propertiesCall(QStringLiteral("Set"));
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    QCoro::Task<QDBusMessage> answering = answerTo(m_bus, call);
    const QDBusMessage reply = co_await answering;
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace kelvark
