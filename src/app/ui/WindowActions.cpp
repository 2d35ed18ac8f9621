/*
 * Passes the parent on; the relaying itself is inline in the header.
 */
#include "WindowActions.h"

namespace kelvark {

WindowActions::WindowActions(QObject *parent)
    : QObject(parent)
{ }

} // namespace kelvark
