#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stop_token>

namespace kelvark {

// Waits on the calling thread's event loop; ends early with CancellationError on stop.
QCoro::Task<> sleepFor(std::chrono::milliseconds duration, std::stop_token token);

} // namespace kelvark
