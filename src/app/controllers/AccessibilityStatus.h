#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace kelvark {

class AccessibilityBus;

// Whether the desktop's accessibility interface answers other programs' selected text,
// for the settings view and the lookup coordinator's message. Main thread only. The desktop
// is asked without waiting: the state reads as off until its first answer, and
// trustedChanged follows each answer that changes it.
class AccessibilityStatus : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds recheckDelay {500};

    // Asks for the current state at once.
    explicit AccessibilityStatus(std::unique_ptr<AccessibilityBus> bus, QObject *parent = nullptr);
    ~AccessibilityStatus() override;

    bool isTrusted() const { return m_trusted; }
    // Asks the desktop again. One question is on the bus at a time: asks made meanwhile
    // are answered by one more question once it returns, so a hung bus gathers no queue.
    void refresh();
    // At launch: checks, and when off checks once more a moment later (the desktop has no
    // prompt of its own; the settings window offers the switch).
    void request();
    // The settings' button: switches the desktop's accessibility bus on, then checks again.
    void openSettings();

Q_SIGNALS:
    void trustedChanged();

private:
    static QCoro::Task<> ask(QPointer<AccessibilityStatus> self);
    static QCoro::Task<> switchOn(QPointer<AccessibilityStatus> self);
    void answered(bool trusted);
    void recheckLater();

    std::unique_ptr<AccessibilityBus> m_bus;
    bool m_trusted = false;
    bool m_asking = false;
    bool m_askAgain = false;
    bool m_recheckWhenOff = false;
};

} // namespace kelvark
