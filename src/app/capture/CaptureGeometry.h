#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <optional>

namespace kelvark {

// One screen as the capture rules see it. frame and availableFrame are Qt global
// coordinates (top-left origin, y down, device-independent pixels); nativeBounds is the
// same screen in the window system's own pixels, the space accessibility extents use.
struct ScreenGeometry {
    QRectF frame;
    QRectF availableFrame;
    QRectF nativeBounds;
    qreal devicePixelRatio = 1.0;
    bool hasDisplay = true; // a screen the window system cannot name is skipped
};

// The screen area read around the pointer, in points (device-independent pixels).
inline constexpr QSizeF hoverCaptureSize {520.0, 190.0};

struct CaptureArea {
    QRectF sourceRect; // screen-local, top-left origin of its screen
    QSize pixelSize; // sourceRect times the device pixel ratio, truncated
    QPointF pointerInImage; // normalised 0..1, top-left origin, y down
};

// Centres the capture size on the pointer and clips it to its screen. Nothing when the
// clipped area is empty or not wider and taller than one point.
std::optional<CaptureArea> captureArea(
    QRectF screenFrame, qreal devicePixelRatio, QPointF pointer, QSizeF captureSize = hoverCaptureSize);

// A box in normalised image coordinates (top-left origin) of a capture taken at
// sourceRect on the screen at screenFrame, back to Qt global coordinates.
QRectF screenRectForImageBox(QRectF box, QRectF sourceRect, QRectF screenFrame);

// An accessibility rectangle may come in native screen pixels or already in global
// coordinates; the unchanged rectangle and one conversion per screen are candidates, and
// the one nearest the pointer wins (earlier candidate on a tie).
std::optional<QRectF> screenRectFromAccessibilityRect(
    QRectF rect, const QList<ScreenGeometry> &screens, QPointF pointer);

} // namespace kelvark
