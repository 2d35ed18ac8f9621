#pragma once

#include <QByteArray>
#include <QString>

namespace kelvark {

// What the program reads of its environment to tell the kind of desktop session.
struct SessionEnvironment {
    QString sessionType; // XDG_SESSION_TYPE
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString x11Display; // DISPLAY
    QString qtPlatform; // QT_QPA_PLATFORM
    QString currentDesktop; // XDG_CURRENT_DESKTOP, colon-separated

    static SessionEnvironment current();
};

enum class SessionKind { X11, Wayland };

enum class DesktopKind { Gnome, Kde, Sway, Hyprland, Other };

// A session that says what it is decides; one that does not (a shell started outside
// the login manager) is Wayland when it names a Wayland socket.
SessionKind sessionKind(const SessionEnvironment &environment);

// The Qt platform to run the windows on, or empty to leave Qt's own choice. In a Wayland
// session with XWayland the windows go through X11: the selections, the key grab and the
// capture all speak X11 there, and the compositors hand their clipboard and primary
// selection to X11 programs. A platform the user chose stays.
QByteArray windowPlatformFor(const SessionEnvironment &environment);

DesktopKind desktopKind(const SessionEnvironment &environment);

// Whether the Wayland primary selection is read directly (through the compositor's
// data-control protocol) rather than only through its X11 copy. GNOME offers no such
// protocol, and a reader without it would take the keyboard focus to read; GNOME gives
// every X11 program its selections anyway.
bool readsWaylandSelectionDirectly(SessionKind session, DesktopKind desktop);

// Whether a synthesised Ctrl+C may be sent: XTest reaches X11 windows only, so in a
// Wayland session it goes only to an X11 window that has the focus.
bool synthesisedCopyReaches(SessionKind session, bool x11WindowHasFocus);

// Whether the X11 primary selection counts as the selection of the window in front. In a
// Wayland session with a Wayland window in front, the compositor's X11 copy is that
// window's selection (the compositor mirrors the selection of the focused client); a copy
// held by an X11 program the user has left is not.
bool primaryOfFrontWindow(SessionKind session, bool x11WindowHasFocus, bool ownerHasFocus, bool heldByCompositor);

// "Wayland" or "X11", as the settings show it.
QString sessionDisplayName(SessionKind session);

} // namespace kelvark
