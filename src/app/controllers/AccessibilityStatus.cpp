/*
 * Caches whether the accessibility bus is enabled and emits trustedChanged only when a new reading
 * differs, with one delayed extra reading after a request that finds it off or after switching it
 * on.
 */
#include "AccessibilityStatus.h"

#include "state/AccessibilityBus.h"

#include <QTimer>

namespace kelvark {

AccessibilityStatus::AccessibilityStatus(std::unique_ptr<AccessibilityBus> bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_trusted(m_bus->isEnabled())
{ }

// Defined here because unique_ptr needs the complete AccessibilityBus to delete it.
AccessibilityStatus::~AccessibilityStatus() = default;

void AccessibilityStatus::refresh()
{
    const bool trusted = m_bus->isEnabled();
    if (trusted == m_trusted)
        return;
    m_trusted = trusted;
    Q_EMIT trustedChanged();
}

void AccessibilityStatus::recheckLater()
{
    QTimer::singleShot(recheckDelay, this, &AccessibilityStatus::refresh);
}

void AccessibilityStatus::request()
{
    refresh();
    if (!m_trusted)
        recheckLater();
}

void AccessibilityStatus::openSettings()
{
    m_bus->enable();
    refresh();
    recheckLater();
}

} // namespace kelvark
