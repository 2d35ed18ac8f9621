/*
 * Sorts a refused keyring write into a reason, and checks the session bus for a prompter that
 * could have asked the user. The bus answer is passed in as an argument, so the sorting depends on
 * nothing but its inputs.
 */
#include "KeychainFailureReason.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace kelvark {

namespace {

// libsecret's text for the default collection that does not exist, e.g. "Object does not
// exist at path “/org/freedesktop/secrets/collection/login”".
bool namesMissingCollection(const QString &message)
{
    // Both parts must match: a missing object outside the collections and aliases is not taken for
    // a missing keyring.
    return message.contains(QLatin1String("does not exist at path"), Qt::CaseInsensitive)
        && (message.contains(QLatin1String("/org/freedesktop/secrets/collection/"))
            || message.contains(QLatin1String("/org/freedesktop/secrets/aliases/")));
}

} // namespace

KeychainOperationError::Reason keychainFailureReason(
    KeychainBackendError error, const QString &backendMessage, bool prompterOnBus)
{
    using Reason = KeychainOperationError::Reason;
    const Reason afterPrompt = prompterOnBus ? Reason::Cancelled : Reason::Locked;
    switch (error) {
    case KeychainBackendError::AccessDeniedByUser:
        return Reason::Cancelled;
    case KeychainBackendError::AccessDenied:
        return afterPrompt;
    case KeychainBackendError::NoBackendAvailable:
        return Reason::Locked;
    case KeychainBackendError::Other:
        break;
    }
    // A missing ".../collection/login" gives Cancelled with a prompter on the bus and Locked
    // without one; any other text gives Other.
    return namesMissingCollection(backendMessage) ? afterPrompt : Reason::Other;
}

bool keyringPrompterOnBus()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the answer is false, which turns the ambiguous failures into Locked.
    const QDBusConnectionInterface *names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names)
        return false;
    // One of the names is enough. A failed bus call yields false and so counts as not registered.
    for (const char *name : {"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"})
        if (names->isServiceRegistered(QString::fromLatin1(name)).value())
            return true;
    return false;
}

} // namespace kelvark
