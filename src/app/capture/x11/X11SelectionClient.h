#pragma once

#include "capture/SelectionPlatform.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

#include <xcb/xcb.h>

namespace kelvark {

// The window system's selections, read on a connection of its own so that a program
// that never answers holds up only the caller, and only until its deadline. Blocking;
// use from one worker thread at a time.
class X11SelectionClient
{
public:
    X11SelectionClient();
    ~X11SelectionClient();
    X11SelectionClient(const X11SelectionClient &) = delete;
    X11SelectionClient &operator=(const X11SelectionClient &) = delete;

    bool isOpen() const { return m_window != 0; }

    enum class Outcome { Data, Refused, NoAnswer };
    struct Conversion {
        Outcome outcome = Outcome::NoAnswer;
        QByteArray type;
        QByteArray data;
    };

    std::uint32_t atom(const QByteArray &name);
    QByteArray atomName(std::uint32_t atom);

    SelectionOwnership ownership(std::uint32_t selection, QDeadlineTimer deadline);
    Conversion convert(std::uint32_t selection, std::uint32_t target, QDeadlineTimer deadline);
    // The selection as text (UTF8_STRING, else STRING); nothing when absent or unanswered.
    std::optional<QString> text(std::uint32_t selection, QDeadlineTimer deadline);
    // Every target with its data; nothing when the holder stops answering.
    std::optional<ClipboardSnapshot> snapshot(std::uint32_t selection, QDeadlineTimer deadline);
    // Gives the selection to nobody, stamped with the server's current time.
    bool clear(std::uint32_t selection);

    // WM_CLASS (instance, class) of the window holding the keyboard focus, or of its
    // nearest ancestor that has one. Empty names when there is no focused window.
    std::optional<QPair<QString, QString>> focusedWindowClass();
    // Whether the window belongs to the program whose window has the focus: the same X
    // client as the focused window or the window manager's active window. A program
    // holds its selections with a window of its own, rarely the one that shows them.
    bool belongsToFocusedProgram(std::uint32_t window);
    // _NET_WM_PID of the focused window (or its nearest ancestor that says), else of the
    // active window.
    std::optional<qint64> focusedProgramId();
    // Whether the window belongs to the window manager's own connection (the window named
    // by _NET_SUPPORTING_WM_CHECK). Under XWayland the window manager is the compositor,
    // and what it holds is its copy of a Wayland program's selection.
    bool belongsToWindowManager(std::uint32_t window);
    // Whether an X11 window holds the keyboard focus (under XWayland: not a Wayland window).
    bool hasFocusedWindow() { return focusedWindow() != 0; }
    bool anyWindowFocused() { return focusedWindow() != 0 || activeWindow() != 0; }
    // Releases held modifiers, then presses and releases Ctrl+C through XTest.
    bool postCopyShortcut();

private:
    xcb_generic_event_t *waitFor(int type, std::uint32_t atomOrWindow, QDeadlineTimer deadline);
    std::optional<std::uint32_t> serverTime();
    std::uint32_t focusedWindow();
    std::uint32_t activeWindow();
    std::optional<qint64> programIdOf(std::uint32_t window);
    std::optional<QByteArray> readIncremental(std::uint32_t property, QDeadlineTimer deadline);

    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_window = 0;
    std::uint32_t m_property = 0;
    QHash<QByteArray, std::uint32_t> m_atoms;
};

} // namespace kelvark
