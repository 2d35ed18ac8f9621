#include "HighlightedText.h"

#include <QList>
#include <QRect>

#include <algorithm>
#include <cstdlib>

namespace kelvark {

namespace {

// Grey levels closer than this to the background count as background.
constexpr int backgroundTolerance = 40;
// A contrast this large around the pointer means there is text there.
constexpr int textContrast = 48;

struct Surroundings {
    int background = 255;
    int lighter = 0; // how much lighter than the background the lightest pixel is
    int darker = 0;
};

// The background near the pointer is what most of its pixels show: glyph strokes cover
// far less of a line than the space around them.
Surroundings surroundings(const QImage &gray, QRect window)
{
    QList<int> levels;
    levels.reserve(window.width() * window.height());
    int lightest = 0;
    int darkest = 255;
    for (int y = window.top(); y <= window.bottom(); ++y) {
        const uchar *row = gray.constScanLine(y);
        for (int x = window.left(); x <= window.right(); ++x) {
            levels.append(row[x]);
            lightest = std::max<int>(lightest, row[x]);
            darkest = std::min<int>(darkest, row[x]);
        }
    }
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    Surroundings result;
    result.background = levels[levels.size() / 2];
    result.lighter = lightest - result.background;
    result.darker = result.background - darkest;
    return result;
}

// The bounding box of the background area connected to the pixel nearest the pointer.
QRect backgroundArea(const QImage &gray, QPoint pointer, QRect window, int background)
{
    const int width = gray.width();
    const int height = gray.height();
    auto isBackground
        = [&](int x, int y) { return std::abs(gray.constScanLine(y)[x] - background) <= backgroundTolerance; };

    QPoint seed(-1, -1);
    int best = -1;
    for (int y = window.top(); y <= window.bottom(); ++y)
        for (int x = window.left(); x <= window.right(); ++x)
            if (isBackground(x, y)) {
                const int distance = (x - pointer.x()) * (x - pointer.x()) + (y - pointer.y()) * (y - pointer.y());
                if (best < 0 || distance < best) {
                    best = distance;
                    seed = QPoint(x, y);
                }
            }
    if (best < 0)
        return window;

    QList<uchar> seen(qsizetype(width) * height, 0);
    QList<int> queue {seed.y() * width + seed.x()};
    seen[queue.constFirst()] = 1;
    QRect area(seed, seed);
    for (qsizetype next = 0; next < queue.size(); ++next) {
        const int x = queue[next] % width;
        const int y = queue[next] / width;
        area |= QRect(x, y, 1, 1);
        const QPoint neighbours[] {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const QPoint &n : neighbours) {
            if (n.x() < 0 || n.y() < 0 || n.x() >= width || n.y() >= height)
                continue;
            const int index = n.y() * width + n.x();
            if (!seen[index] && isBackground(n.x(), n.y())) {
                seen[index] = 1;
                queue.append(index);
            }
        }
    }
    return area;
}

} // namespace

QImage normalizedForRecognition(const QImage &image, QPointF pointerInImage)
{
    QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    if (gray.width() < 2 || gray.height() < 2)
        return gray;
    const QPoint pointer(std::clamp(int(pointerInImage.x() * gray.width()), 0, gray.width() - 1),
        std::clamp(int(pointerInImage.y() * gray.height()), 0, gray.height() - 1));
    // About a third of a line of screen text each way.
    const qreal ratio = std::max<qreal>(1.0, image.devicePixelRatio());
    const int halfWidth = qRound(8 * ratio);
    const int halfHeight = qRound(4 * ratio);
    const QRect window = QRect(pointer - QPoint(halfWidth, halfHeight), pointer + QPoint(halfWidth, halfHeight))
                             .intersected(gray.rect());
    const Surroundings around = surroundings(gray, window);
    const bool textNear = std::max(around.lighter, around.darker) >= textContrast;
    const bool lightOnDark = textNear ? around.lighter > around.darker : around.background < 128;
    if (!lightOnDark)
        return gray;

    const QRect area = backgroundArea(gray, pointer, window, around.background);
    // Spread the levels found there over the whole range, background white.
    int spread = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar *row = gray.constScanLine(y);
        for (int x = area.left(); x <= area.right(); ++x)
            spread = std::max(spread, std::abs(row[x] - around.background));
    }
    spread = std::max(spread, textContrast);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        uchar *row = gray.scanLine(y);
        for (int x = area.left(); x <= area.right(); ++x)
            row[x] = uchar(255 - std::min(255, std::abs(row[x] - around.background) * 255 / spread));
    }
    return gray;
}

} // namespace kelvark
