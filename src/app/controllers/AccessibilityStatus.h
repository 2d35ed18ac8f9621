#pragma once

#include <QObject>

#include <chrono>
#include <memory>

namespace kelvark {

class AccessibilityBus;

// Whether the desktop's accessibility interface answers other programs' selected text,
// for the settings view and the lookup coordinator's message. Main thread only.
class AccessibilityStatus : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds recheckDelay {500};

    // Reads the current state at once.
    explicit AccessibilityStatus(std::unique_ptr<AccessibilityBus> bus, QObject *parent = nullptr);
    ~AccessibilityStatus() override;

    bool isTrusted() const { return m_trusted; }
    // Asks the desktop again.
    void refresh();
    // At launch: checks, and when off checks once more a moment later (the desktop has no
    // prompt of its own; the settings window offers the switch).
    void request();
    // The settings' button: switches the desktop's accessibility bus on, then checks again.
    void openSettings();

Q_SIGNALS:
    void trustedChanged();

private:
    void recheckLater();

    std::unique_ptr<AccessibilityBus> m_bus;
    bool m_trusted = false;
};

} // namespace kelvark
