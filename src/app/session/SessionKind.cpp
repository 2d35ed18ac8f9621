/*
 * Works out from environment variables what kind of session and desktop the program runs in, and
 * what follows from that. SessionEnvironment::current() takes a snapshot of the variables; the
 * other functions depend only on their arguments, so they can be called with made-up values.
 * sessionKind() and desktopKind() classify the snapshot, and their results feed the rules on
 * selections and synthesised copies.
 */
#include "SessionKind.h"

#include <QStringList>

namespace kelvark {

// An unset variable reads as an empty string, so the rules treat unset and empty alike. Each call
// reads the environment afresh.
SessionEnvironment SessionEnvironment::current()
{
    return SessionEnvironment {qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY"),
        qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("QT_QPA_PLATFORM"),
        qEnvironmentVariable("XDG_CURRENT_DESKTOP")};
}

SessionKind sessionKind(const SessionEnvironment &environment)
{
    const QString type = environment.sessionType.trimmed().toLower();
    if (type == QLatin1String("wayland"))
        return SessionKind::Wayland;
    if (type == QLatin1String("x11"))
        return SessionKind::X11;
    // Reached for an unset type and for others such as "tty".
    return environment.waylandDisplay.trimmed().isEmpty() ? SessionKind::X11 : SessionKind::Wayland;
}

QByteArray windowPlatformFor(const SessionEnvironment &environment)
{
    if (!environment.qtPlatform.isEmpty())
        return {};
    // Type "wayland" with DISPLAY ":0" gives "xcb"; with DISPLAY empty there is no X server to
    // use, and Qt decides.
    if (sessionKind(environment) != SessionKind::Wayland || environment.x11Display.trimmed().isEmpty())
        return {};
    return QByteArrayLiteral("xcb");
}

DesktopKind desktopKind(const SessionEnvironment &environment)
{
    // The first recognised name decides: "ubuntu:GNOME" becomes "ubuntu" and "gnome", and "ubuntu"
    // already gives Gnome. Unknown names are passed over.
    const QStringList names = environment.currentDesktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        const QString trimmed = name.trimmed();
        if (trimmed == QLatin1String("gnome") || trimmed == QLatin1String("ubuntu")
            || trimmed == QLatin1String("unity"))
            return DesktopKind::Gnome;
        if (trimmed == QLatin1String("kde"))
            return DesktopKind::Kde;
        if (trimmed == QLatin1String("sway"))
            return DesktopKind::Sway;
        if (trimmed == QLatin1String("hyprland"))
            return DesktopKind::Hyprland;
    }
    return DesktopKind::Other;
}

bool readsWaylandSelectionDirectly(SessionKind session, DesktopKind desktop)
{
    return session == SessionKind::Wayland && desktop != DesktopKind::Gnome;
}

bool synthesisedCopyReaches(SessionKind session, bool x11WindowHasFocus)
{
    return session == SessionKind::X11 || x11WindowHasFocus;
}

bool primaryOfFrontWindow(SessionKind session, bool x11WindowHasFocus, bool ownerHasFocus, bool heldByCompositor)
{
    if (ownerHasFocus)
        return true;
    // All three conditions are needed: with an X11 window in front, the compositor's copy does not
    // speak for that window.
    return session == SessionKind::Wayland && !x11WindowHasFocus && heldByCompositor;
}

QString sessionDisplayName(SessionKind session)
{
    return session == SessionKind::Wayland ? QStringLiteral("Wayland") : QStringLiteral("X11");
}

} // namespace kelvark
