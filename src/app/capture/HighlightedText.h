#pragma once

#include <QImage>
#include <QPointF>

namespace kelvark {

// Text recognition reads dark text on a light background. Text highlighted by a selection
// (white on black in a terminal, white on blue in GTK) or shown in a dark theme is turned
// into that before it is read: where the text around the pointer is lighter than its
// background, the area of that background (found from the pointer outwards) is mapped so
// the background turns white and the text dark. Everything else, and any image whose
// text is already dark on light, stays as it was. The result is 8-bit grey at the
// image's device pixel ratio; the pointer is in normalised image coordinates.
QImage normalizedForRecognition(const QImage &image, QPointF pointerInImage);

} // namespace kelvark
