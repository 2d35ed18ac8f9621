/*
 * Builds the reader's parts for the running session, whose kind picks the selection platform and
 * tells the hover reader whether it can see other programs' windows; the accessibility source is
 * the same for every session.
 */
#include "SelectionSources.h"

#include "capture/SelectedTextReader.h"
#include "capture/atspi/AtSpiAccessibilitySource.h"
#include "capture/wayland/WaylandSelectionPlatform.h"
#include "capture/x11/X11SelectionPlatform.h"
#include "session/SessionKind.h"

namespace kelvark {

SelectionSources createPlatformSelectionSources()
{
    const SessionEnvironment environment = SessionEnvironment::current();
    const SessionKind session = sessionKind(environment);
    std::unique_ptr<SelectionPlatform> selections;
    // Any session kind other than Wayland takes the X11 platform.
    if (session == SessionKind::Wayland)
        selections = std::make_unique<WaylandSelectionPlatform>(session, desktopKind(environment));
    else
        selections = std::make_unique<X11SelectionPlatform>();
    auto hover = std::make_unique<HoverTextReader>();
    // Set before the move below, which leaves this pointer null.
    hover->setSeesOtherWindows(session != SessionKind::Wayland);
    return SelectionSources {std::make_unique<AtSpiAccessibilitySource>(), std::move(selections), std::move(hover)};
}

// Here, not beside the reader's rules: the reader itself knows no platform.
SelectedTextReader::SelectedTextReader()
    : SelectedTextReader(createPlatformSelectionSources())
{ }

} // namespace kelvark
