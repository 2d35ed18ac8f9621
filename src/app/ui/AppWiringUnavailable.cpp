/*
 * Builds no state and binds nothing: the function returns null.
 */
#include "AppWiring.h"

namespace kelvark {

std::unique_ptr<QObject> wireApplicationState(Application &)
{
    return nullptr;
}

} // namespace kelvark
