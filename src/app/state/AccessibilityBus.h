#pragma once

#include <QDBusConnection>

#include <qcoro/qcorotask.h>

namespace kelvark {

// The desktop's accessibility switch: the AT-SPI bus answers other programs' selected text
// only while org.a11y.Status.IsEnabled is on. Without a session bus it reads as off.
// Neither call blocks: the answer comes through the event loop, so a slow bus never holds
// up the caller's thread.
class AccessibilityBus
{
public:
    explicit AccessibilityBus(QDBusConnection bus = QDBusConnection::sessionBus());
    virtual ~AccessibilityBus();
    // May outlive this object: nothing of it is used once the call is on its way.
    virtual QCoro::Task<bool> isEnabled() const;
    // Turns the switch on; answers whether the desktop accepted it.
    virtual QCoro::Task<bool> enable();

private:
    QDBusConnection m_bus;
};

} // namespace kelvark
