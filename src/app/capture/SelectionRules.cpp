/*
 * Each rule depends on its arguments alone, and its tests run in order of weight: a missing bus
 * outranks a timeout, and a timeout outranks the focus.
 */
#include "SelectionRules.h"

#include "support/TextRules.h"

namespace kelvark {

bool primarySelectionChanged(const std::optional<PrimarySelectionUse> &lastUse, const PrimarySelection &now)
{
    if (!lastUse)
        return true;
    if (lastUse->ownership != now.ownership)
        return true;
    // The ownerships are equal here, so a zero stamp is zero on both sides. The new text is
    // trimmed because the stored one was.
    return now.ownership.timestamp == 0 && lastUse->text != text::trim(now.text);
}

bool primarySelectionAnswers(const PrimarySelectionFacts &facts)
{
    return facts.changedSinceLastUse || facts.ownerHasFocus || facts.lastUseCancelled;
}

bool retryAccessibilityAfterPause(const AccessibilityAttemptFacts &facts)
{
    if (!facts.busAvailable)
        return false;
    // A program that did not answer in time may answer the second time.
    if (facts.timedOut)
        return true;
    if (facts.focusFound)
        return false;
    return facts.focusedProgramOnBus == FocusedProgramOnBus::Yes
        || facts.focusedProgramOnBus == FocusedProgramOnBus::Unknown;
}

SelectionNotReadError::Case selectionFailureCause(const AccessibilityReach &reach)
{
    // With the switch off but two programs on the bus, the answer is NothingFound.
    if (!reach.busAvailable || (!reach.enabled && reach.programsOnBus == 0))
        return SelectionNotReadError::Case::AccessibilityOff;
    return SelectionNotReadError::Case::NothingFound;
}

} // namespace kelvark
