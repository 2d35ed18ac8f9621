#pragma once

#include "capture/AccessibilitySource.h"
#include "capture/HoverTextReader.h"
#include "capture/SelectionPlatform.h"

#include <memory>

namespace kelvark {

// The window system's parts the selected-text reader reads through.
struct SelectionSources {
    std::unique_ptr<AccessibilitySource> accessibility;
    std::unique_ptr<SelectionPlatform> selections;
    std::unique_ptr<HoverTextReader> hover;
};

// This platform's parts: AT-SPI, the X11 selections, Tesseract.
SelectionSources createPlatformSelectionSources();

} // namespace kelvark
