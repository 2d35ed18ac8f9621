#pragma once

#include "capture/SelectionPlatform.h"
#include "state/SelectionReading.h"

#include <QString>

#include <chrono>
#include <optional>

namespace kelvark {

// The rules that decide which way of reading the selection answers. Pure, so each is
// checked with a table; SelectedTextReader gathers the facts and follows them.

// --- The primary selection -------------------------------------------------------------

// The primary selection as a lookup last used it.
struct PrimarySelectionUse {
    SelectionOwnership ownership;
    QString text; // trimmed
};

// Whether the selection differs from the one a lookup used: another holder, or the same
// holder selecting again (a new time stamp). A holder that does not stamp its selection
// is told apart by its text. Never used counts as changed.
bool primarySelectionChanged(const std::optional<PrimarySelectionUse> &lastUse, const PrimarySelection &now);

struct PrimarySelectionFacts {
    bool changedSinceLastUse = true;
    // Its holder is the program whose window has the keyboard focus: the highlighted
    // text the user is looking at.
    bool ownerHasFocus = false;
    // The lookup that used it last was cancelled while it ran (a new press, a close).
    bool lastUseCancelled = false;
    std::chrono::milliseconds age {0}; // since that use
};

// A new selection answers; so does the selection of the focused program, and one whose
// last lookup never finished, however long ago. A selection left behind in a window the
// user has since left does not: it is stale. Age decides nothing.
bool primarySelectionAnswers(const PrimarySelectionFacts &facts);

// --- The accessibility attempts --------------------------------------------------------

// NothingFocused: no window has the focus, so no program's tree can be waking up for it.
enum class FocusedProgramOnBus { Unknown, Yes, No, NothingFocused };

struct AccessibilityAttemptFacts {
    bool busAvailable = true;
    bool timedOut = false;
    bool focusFound = false;
    // Only asked when no focused element was found.
    FocusedProgramOnBus focusedProgramOnBus = FocusedProgramOnBus::Unknown;
};

// Whether the second accessibility attempt is worth its pause after a first one found no
// text. The pause is for a program whose accessibility tree is still waking up (it is on
// the bus, but shows no focus yet). No bus, a focused program that is not on it, no focused
// window at all, and a focused element that answered "no text" give the same answer
// again: skip it.
bool retryAccessibilityAfterPause(const AccessibilityAttemptFacts &facts);

// --- Nothing found ---------------------------------------------------------------------

struct AccessibilityReach {
    bool busAvailable = true;
    bool enabled = true; // the desktop's switch (org.a11y.Status.IsEnabled)
    int programsOnBus = 0;
};

// Accessibility is the cause only when nothing can answer over it: no bus, or the switch
// off with no program registered. With programs answering, the switch reads off while
// reads work (toolkits register on their own), and the user should select again instead.
SelectionNotReadError::Case selectionFailureCause(const AccessibilityReach &reach);

} // namespace kelvark
