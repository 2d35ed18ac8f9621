#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

namespace kelvark {

// One screen as the placement rules see it, in Qt global coordinates (top-left origin,
// y down): its whole frame and the part not taken by panels and docks.
struct ScreenArea {
    QRectF frame;
    QRectF visibleFrame;
};

// Where the lookup window goes. Pure rules, so they are tested with tables.
namespace lookupPlacement {

// The screen of the selection's rectangle (its centre, else the largest overlap), else the
// screen under the pointer; -1 when neither finds one.
int targetScreen(const std::optional<QRectF> &anchor, QPointF pointer, const QList<ScreenArea> &screens);

// The window's size for a visible frame, and the frame centred on it.
QSizeF windowSize(const QRectF &visibleFrame);
QRectF windowFrame(const QRectF &visibleFrame);

// The whole rule: screen, then the visible frame to use (the primary screen's when none
// was found, a fixed 1200 x 800 area when there is no screen at all), then the frame.
QRectF place(const std::optional<QRectF> &anchor, QPointF pointer, const QList<ScreenArea> &screens,
    const std::optional<QRectF> &primaryVisibleFrame);

} // namespace lookupPlacement
} // namespace kelvark
