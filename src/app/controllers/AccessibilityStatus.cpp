/*
 * Keeps one yes-or-no answer from the bus current. refresh() starts the coroutine ask(), whose
 * reply goes to answered(), which stores it, signals a change, and then decides whether another
 * question or a delayed recheck follows. The flags m_asking, m_askAgain and m_recheckWhenOff carry
 * that decision between calls.
 */
#include "AccessibilityStatus.h"

#include "state/AccessibilityBus.h"

#include <QTimer>

namespace kelvark {

AccessibilityStatus::AccessibilityStatus(std::unique_ptr<AccessibilityBus> bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    refresh();
}

AccessibilityStatus::~AccessibilityStatus() = default;

void AccessibilityStatus::refresh()
{
    if (m_asking) {
        m_askAgain = true;
        return;
    }
    m_asking = true;
    ask(QPointer<AccessibilityStatus>(this));
}

QCoro::Task<> AccessibilityStatus::ask(QPointer<AccessibilityStatus> self)
{
    // The bus object goes with the status; its question does not need it once sent.
    QCoro::Task<bool> asking = self->m_bus->isEnabled();
    const bool trusted = co_await asking;
    if (self)
        self->answered(trusted);
}

void AccessibilityStatus::answered(bool trusted)
{
    // Cleared first: with it still set, the refresh() below would only raise m_askAgain and no
    // question would go out.
    m_asking = false;
    if (trusted != m_trusted) {
        m_trusted = trusted;
        Q_EMIT trustedChanged();
    }
    if (m_askAgain) {
        // The answer may predate whatever prompted the later asks.
        m_askAgain = false;
        refresh();
        return;
    }
    // Reached only when no newer question is due, so the launch recheck is judged by the latest
    // answer.
    if (m_recheckWhenOff) {
        m_recheckWhenOff = false;
        if (!m_trusted)
            recheckLater();
    }
}

void AccessibilityStatus::recheckLater()
{
    QTimer::singleShot(recheckDelay, this, &AccessibilityStatus::refresh);
}

void AccessibilityStatus::request()
{
    m_recheckWhenOff = true;
    refresh();
}

QCoro::Task<> AccessibilityStatus::switchOn(QPointer<AccessibilityStatus> self)
{
    QCoro::Task<bool> enabling = self->m_bus->enable();
    co_await enabling;
    if (!self)
        co_return;
    self->refresh();
    self->recheckLater();
}

void AccessibilityStatus::openSettings()
{
    switchOn(QPointer<AccessibilityStatus>(this));
}

} // namespace kelvark
