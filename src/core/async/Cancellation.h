#pragma once

#include <stop_token>

namespace kelvark {

// Throws CancellationError when stop was requested; called after every wait.
void throwIfCancelled(const std::stop_token &token);

} // namespace kelvark
