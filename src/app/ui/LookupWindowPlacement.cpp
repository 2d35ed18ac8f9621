/*
 * Computes where the lookup window goes from plain geometry, without asking for any real screen.
 * place() runs the chain: targetScreen picks a screen index, its visible frame becomes the area,
 * and windowFrame centres a window of windowSize in it. Screen choice uses the whole frames, the
 * sizing only the visible ones.
 */
#include "LookupWindowPlacement.h"

#include <algorithm>

namespace kelvark::lookupPlacement {

namespace {
// Half-open, so a point on the edge between two screens belongs to exactly one of them.
bool containsPoint(const QRectF &r, QPointF p)
{
    return p.x() >= r.left() && p.x() < r.left() + r.width() && p.y() >= r.top() && p.y() < r.top() + r.height();
}
} // namespace

int targetScreen(const std::optional<QRectF> &anchor, QPointF pointer, const QList<ScreenArea> &screens)
{
    if (anchor) {
        const QPointF centre = anchor->center();
        for (int i = 0; i < screens.size(); ++i) {
            if (containsPoint(screens[i].frame, centre))
                return i;
        }
        // The centre can fall in a gap between screens, or outside them, while the rectangle still
        // touches one.
        int best = -1;
        qreal bestArea = 0;
        for (int i = 0; i < screens.size(); ++i) {
            const QRectF overlap = screens[i].frame.intersected(*anchor);
            if (overlap.width() <= 0 || overlap.height() <= 0)
                continue;
            const qreal area = overlap.width() * overlap.height();
            // Strictly greater, so on equal overlaps the screen earlier in the list wins.
            if (area > bestArea) {
                bestArea = area;
                best = i;
            }
        }
        if (best >= 0)
            return best;
    }
    for (int i = 0; i < screens.size(); ++i) {
        if (containsPoint(screens[i].frame, pointer))
            return i;
    }
    return -1;
}

QSizeF windowSize(const QRectF &v)
{
    // A 1920 x 1080 area gives min(1888, 980, 1056) = 980 wide and min(1048, 734.4) = 734.4 high.
    // At 1200 x 800 the lower bounds win: 840 x 620.
    const qreal width = std::min({v.width() - 32, 980.0, std::max(0.55 * v.width(), 840.0)});
    const qreal height = std::min(v.height() - 32, std::max(0.68 * v.height(), 620.0));
    return {width, height};
}

QRectF windowFrame(const QRectF &visibleFrame)
{
    const QSizeF size = windowSize(visibleFrame);
    QRectF frame(QPointF(0, 0), size);
    frame.moveCenter(visibleFrame.center());
    return frame;
}

QRectF place(const std::optional<QRectF> &anchor, QPointF pointer, const QList<ScreenArea> &screens,
    const std::optional<QRectF> &primaryVisibleFrame)
{
    const int screen = targetScreen(anchor, pointer, screens);
    QRectF visible(0, 0, 1200, 800);
    if (screen >= 0)
        visible = screens[screen].visibleFrame;
    else if (primaryVisibleFrame)
        visible = *primaryVisibleFrame;
    return windowFrame(visible);
}

} // namespace kelvark::lookupPlacement
