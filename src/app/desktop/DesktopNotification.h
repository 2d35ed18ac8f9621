#pragma once

#include <QString>

namespace kelvark {

// Shows a message through the desktop's notification service (org.freedesktop.Notifications
// on the session bus), without waiting for it; nothing happens where none runs. Only for
// the program's own texts: a server may read "<" and "&" in the body as markup.
void postDesktopNotification(const QString &summary, const QString &body);

} // namespace kelvark
