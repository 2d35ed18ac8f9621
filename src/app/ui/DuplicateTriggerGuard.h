#pragma once

#include <chrono>
#include <optional>

namespace kelvark {

// Drops a lookup trigger that comes too soon after the last accepted one (a key that
// bounces, a menu click right after the hot key). Exactly the window apart is accepted.
class DuplicateTriggerGuard
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds window {450};

    // True when the trigger is accepted; the accepted time becomes the new reference.
    bool accept(Clock::time_point now);

private:
    std::optional<Clock::time_point> m_lastAccepted;
};

} // namespace kelvark
