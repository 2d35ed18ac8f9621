/*
 * Follows the desktop's light or dark preference over D-Bus. The constructor subscribes to changes
 * and sends one read; both paths end in setPortalPreference, which stores the value and signals
 * only a real difference. While no preference is stored, the palette decides.
 */
#include "SystemColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace kelvark {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants depending on its version.
uint unwrap(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // A value that is no number gives 0, which counts as no preference.
    return value.toUInt();
}
} // namespace

SystemColorScheme::SystemColorScheme(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the read is sent, so a change made in between is not missed.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
        SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read
        = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearanceGroup << colorSchemeKey;
    // Ask a running portal only; starting one just for a colour would cost more than it tells.
    read.setAutoStartService(false);
    // Gives up after 2000 ms. As a child of this object the watcher dies with it, so a late reply
    // cannot reach a destroyed object.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        QDBusPendingReply<QVariant> reply = *call;
        // An error leaves the stored preference as it is.
        if (reply.isError())
            return;
        setPortalPreference(fromPortalValue(unwrap(reply.value())));
    });
}

std::optional<bool> SystemColorScheme::fromPortalValue(uint value)
{
    if (value == 1)
        return true;
    if (value == 2)
        return false;
    return std::nullopt;
}

bool SystemColorScheme::prefersDark() const
{
    if (m_portalDark)
        return *m_portalDark;
    // Lightness runs from 0 to 255, so 128 is the middle: a #202020 window has 32 and counts as
    // dark, #f0f0f0 has 240 and counts as light.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128;
}

void SystemColorScheme::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == appearanceGroup && key == colorSchemeKey)
        setPortalPreference(fromPortalValue(unwrap(value.variant())));
}

void SystemColorScheme::setPortalPreference(std::optional<bool> dark)
{
    // An empty optional differs from false, so going from no preference to light is also
    // signalled.
    if (m_portalDark == dark)
        return;
    m_portalDark = dark;
    emit changed();
}

} // namespace kelvark
