#pragma once

#include "capture/AccessibilitySource.h"

#include <QFuture>
#include <QThreadPool>

namespace kelvark {

// AT-SPI 2: the focused accessible of the active window, its text selection and the
// screen extents of the selected range. All calls run on one thread of their own (the
// library is not thread-safe) with short D-Bus time-outs, and the caller stops waiting
// after a bound, so a hung program never holds up a lookup for long.
class AtSpiAccessibilitySource : public AccessibilitySource
{
public:
    AtSpiAccessibilitySource();
    ~AtSpiAccessibilitySource() override;

    QCoro::Task<AccessibilitySelection> readFocusedSelection() override;
    QCoro::Task<bool> accessibilityEnabled() override;

    // The status reported when the whole read ran over its bound.
    static constexpr int timedOutStatus = -1;
    // There is no accessibility bus to ask (no session bus, or accessibility is off).
    static constexpr int noBusStatus = -2;

private:
    QThreadPool m_thread;
    QFuture<AccessibilitySelection> m_running;
};

} // namespace kelvark
