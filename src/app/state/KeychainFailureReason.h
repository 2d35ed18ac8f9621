#pragma once

#include "state/KeychainOperationError.h"

#include <QString>

namespace kelvark {

// What the keyring backend reported for a refused write, as QtKeychain classifies it.
enum class KeychainBackendError {
    AccessDeniedByUser, // a backend that tells a refusal apart (KWallet)
    AccessDenied, // the Secret Service: the collection is (still) locked
    NoBackendAvailable,
    Other,
};

// The Secret Service answers a dismissed unlock prompt with "the collection is locked" and
// a dismissed prompt for a new default collection with the D-Bus error of the missing
// object, which is what it also answers when no prompt could be shown at all. Whether a
// prompter was on the bus tells the two apart.
KeychainOperationError::Reason keychainFailureReason(
    KeychainBackendError error, const QString &backendMessage, bool prompterOnBus);

// Whether the keyring's prompter (gcr-prompter, or GNOME Shell in a GNOME session) is on
// the session bus, and so could have asked the user.
bool keyringPrompterOnBus();

} // namespace kelvark
