/*
 * Measures each trigger against the last accepted one; a refused trigger leaves that reference
 * unchanged.
 */
#include "DuplicateTriggerGuard.h"

namespace kelvark {

bool DuplicateTriggerGuard::accept(Clock::time_point now)
{
    if (m_lastAccepted && now - *m_lastAccepted < window)
        return false;
    m_lastAccepted = now;
    return true;
}

} // namespace kelvark
