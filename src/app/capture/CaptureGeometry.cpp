/*
 * Turns a pointer position into the part of a screen to grab, and turns rectangles from that grab
 * or from the accessibility interface back into global coordinates. captureArea works in
 * coordinates local to one screen, and screenRectForImageBox undoes that by adding the screen's
 * origin again. No state is kept between calls.
 */
#include "CaptureGeometry.h"

#include <cmath>

namespace kelvark {

std::optional<CaptureArea> captureArea(QRectF screenFrame, qreal devicePixelRatio, QPointF pointer, QSizeF captureSize)
{
    const QPointF local = pointer - screenFrame.topLeft();
    const QRectF wanted(local.x() - captureSize.width() / 2, local.y() - captureSize.height() / 2, captureSize.width(),
        captureSize.height());
    // Near an edge the area shrinks and does not shift: with 520 by 190, a pointer at local (100,
    // 50) wants x from -160 to 360 and y from -45 to 145, and keeps 360 by 145 at (0, 0).
    const QRectF area = wanted.intersected(QRectF(QPointF(0, 0), screenFrame.size()));
    if (area.isEmpty() || area.width() <= 1.0 || area.height() <= 1.0)
        return std::nullopt;
    CaptureArea result;
    result.sourceRect = area;
    result.pixelSize = QSize(static_cast<int>(std::trunc(area.width() * devicePixelRatio)),
        static_cast<int>(std::trunc(area.height() * devicePixelRatio)));
    // Clipping moves the pointer off the centre: in that example it lands at about (0.28, 0.34),
    // not (0.5, 0.5).
    result.pointerInImage = QPointF((local.x() - area.x()) / area.width(), (local.y() - area.y()) / area.height());
    return result;
}

QRectF screenRectForImageBox(QRectF box, QRectF sourceRect, QRectF screenFrame)
{
    return QRectF(screenFrame.x() + sourceRect.x() + sourceRect.width() * box.x(),
        screenFrame.y() + sourceRect.y() + sourceRect.height() * box.y(), sourceRect.width() * box.width(),
        sourceRect.height() * box.height());
}

std::optional<QRectF> screenRectFromAccessibilityRect(
    QRectF rect, const QList<ScreenGeometry> &screens, QPointF pointer)
{
    const QRectF r = rect.normalized();
    // Written as negated comparisons so that a NaN size is refused as well.
    if (!(r.width() > 0) || !(r.height() > 0))
        return std::nullopt;

    QList<QRectF> candidates {r};
    for (const ScreenGeometry &screen : screens) {
        if (!screen.hasDisplay)
            continue;
        const qreal ratio = screen.devicePixelRatio > 0 ? screen.devicePixelRatio : 1.0;
        candidates.append(QRectF(screen.frame.x() + (r.x() - screen.nativeBounds.x()) / ratio,
            screen.frame.y() + (r.y() - screen.nativeBounds.y()) / ratio, r.width() / ratio, r.height() / ratio)
                              .normalized());
    }

    QList<QRectF> kept;
    for (const QRectF &candidate : candidates) {
        for (const ScreenGeometry &screen : screens) {
            if (candidate.intersects(screen.frame) || candidate.intersects(screen.availableFrame)) {
                kept.append(candidate);
                break;
            }
        }
    }
    // When no candidate touches a screen, all of them compete, so a rectangle with a real size
    // still gets an answer.
    if (kept.isEmpty())
        kept = candidates;

    std::optional<QRectF> best;
    qreal bestDistance = 0;
    for (const QRectF &candidate : kept) {
        const QPointF d = candidate.center() - pointer;
        const qreal distance = d.x() * d.x() + d.y() * d.y();
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace kelvark
