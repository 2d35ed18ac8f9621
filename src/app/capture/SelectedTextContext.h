#pragma once

#include <QRectF>
#include <QString>

#include <optional>

namespace kelvark {

// A captured text (never empty) and, where known, where it lies on screen in Qt global
// coordinates (top-left origin, y down, device-independent pixels).
struct SelectedTextContext {
    QString text;
    std::optional<QRectF> screenRect;
};

} // namespace kelvark
