#pragma once

#include <QList>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kelvark {

// What the accessibility interface says about the focused element's selection.
// Rectangles are as the interface gives them (window-system pixels, or global coordinates).
struct AccessibilitySelection {
    bool busAvailable = true; // false: there is no accessibility bus to ask at all
    bool timedOut = false; // the read ran over its bound (a program that does not answer)
    bool focusFound = false;
    int focusStatus = 0; // the interface's error code, 0 when it simply had no answer
    bool textFound = false;
    int textStatus = 0;
    QString text; // untrimmed
    std::optional<QRectF> selectionBounds;
    std::optional<QRectF> elementFrame;
    // The process ids of the programs registered on the bus; read only when no focused
    // element was found, to tell a program that is not there from one still waking up.
    QList<qint64> programsOnBus;
};

class AccessibilitySource
{
public:
    virtual ~AccessibilitySource() = default;
    // Never fails; a program that does not answer in time counts as no focused element.
    virtual QCoro::Task<AccessibilitySelection> readFocusedSelection() = 0;
    // The desktop's accessibility switch (org.a11y.Status.IsEnabled); false when it cannot
    // be asked. Only asked when nothing could be read, to name the cause.
    virtual QCoro::Task<bool> accessibilityEnabled() = 0;
};

} // namespace kelvark
