/*
 * Sends a single Notify call over the session bus and drops the outcome, so a caller never learns
 * whether the message was shown.
 */
#include "DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace kelvark {

void postDesktopNotification(const QString &summary, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    const QVariantMap hints {{QStringLiteral("desktop-entry"), QStringLiteral("quillmere-english")}};
    // Order and types must match the signature of Notify, hence the explicit uint and int. Id 0
    // asks for a new notification instead of replacing one, and -1 leaves the display time to the
    // server.
    call << QStringLiteral("Quillmere English") << uint(0) << QStringLiteral("quillmere-english") << summary << body
         << QStringList() << hints << int(-1);
    bus.send(call);
}

} // namespace kelvark
