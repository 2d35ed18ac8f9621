#pragma once

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDebug>
#include <QVariant>

#include "state/Keychain.h"
#include "support/AwaitTask.h"

namespace kelvark::test {

// What the keyring holds for the account, as the program reads it (empty for none).
inline QString storedKeychainValue(const QString &service, const QString &account)
{
    return awaitTask(readKeychainValueAsync(service, account));
}

// Locks the keyring's default collection, as the desktop does on a screen lock or a time-out.
// Needs the private session of with-keyring.sh.
inline bool lockDefaultCollection()
{
    QDBusInterface secrets(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QDBusConnection::sessionBus());
    const QDBusObjectPath collection(QStringLiteral("/org/freedesktop/secrets/aliases/default"));
    const QDBusMessage reply
        = secrets.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath> {collection}));
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning() << reply.errorMessage();
    QDBusInterface properties(QStringLiteral("org.freedesktop.secrets"), collection.path(),
        QStringLiteral("org.freedesktop.DBus.Properties"), QDBusConnection::sessionBus());
    const QDBusReply<QVariant> locked = properties.call(
        QStringLiteral("Get"), QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked"));
    return locked.isValid() && locked.value().toBool();
}

} // namespace kelvark::test
