#include "SelectionSources.h"

#include "capture/SelectedTextReader.h"
#include "capture/atspi/AtSpiAccessibilitySource.h"
#include "capture/x11/X11SelectionPlatform.h"

namespace kelvark {

SelectionSources createPlatformSelectionSources()
{
    return SelectionSources {std::make_unique<AtSpiAccessibilitySource>(), std::make_unique<X11SelectionPlatform>(),
        std::make_unique<HoverTextReader>()};
}

// Here, not beside the reader's rules: the reader itself knows no platform.
SelectedTextReader::SelectedTextReader()
    : SelectedTextReader(createPlatformSelectionSources())
{ }

} // namespace kelvark
