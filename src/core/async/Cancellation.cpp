/*
 * Turns a stop request into an exception, so cancelled work unwinds through its callers.
 */
#include "async/Cancellation.h"

#include "support/Error.h"

namespace kelvark {

void throwIfCancelled(const std::stop_token &token)
{
    if (token.stop_requested())
        throw CancellationError();
}

} // namespace kelvark
