#pragma once

#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kelvark {

// What the accessibility interface says about the focused element's selection.
// Rectangles are as the interface gives them (window-system pixels, or global coordinates).
struct AccessibilitySelection {
    bool focusFound = false;
    int focusStatus = 0; // the interface's error code, 0 when it simply had no answer
    bool textFound = false;
    int textStatus = 0;
    QString text; // untrimmed
    std::optional<QRectF> selectionBounds;
    std::optional<QRectF> elementFrame;
};

class AccessibilitySource
{
public:
    virtual ~AccessibilitySource() = default;
    // Never fails; a program that does not answer in time counts as no focused element.
    virtual QCoro::Task<AccessibilitySelection> readFocusedSelection() = 0;
};

} // namespace kelvark
