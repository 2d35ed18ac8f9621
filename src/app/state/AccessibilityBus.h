#pragma once

namespace kelvark {

// The desktop's accessibility switch: the AT-SPI bus answers other programs' selected text
// only while org.a11y.Status.IsEnabled is on. Without a session bus it reads as off.
class AccessibilityBus
{
public:
    virtual ~AccessibilityBus() = default;
    virtual bool isEnabled() const;
    // Turns the switch on; returns whether the desktop accepted it.
    virtual bool enable();
};

} // namespace kelvark
