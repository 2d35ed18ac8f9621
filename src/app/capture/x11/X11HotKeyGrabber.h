#pragma once

#include "capture/HotKeyGrabber.h"
#include "capture/HotKeyRepeatFilter.h"

#include <QAbstractNativeEventFilter>
#include <QList>

#include <cstdint>

struct xcb_connection_t;

namespace kelvark {

// Grabs the key on the root window through Qt's own xcb connection, once for every
// combination of NumLock, CapsLock and ScrollLock (a grab is exact about modifiers, so
// without these the key dies while NumLock is on). Presses are seen by a native event
// filter before Qt handles them.
//
// A held key repeats, and every repeat activates the grab again: only the first press
// answers. The grab is let go at each press (the lookup's Ctrl+C must reach the focused
// program), so the key's release goes elsewhere; the XInput raw key events tell when it
// really goes up, whoever holds the keyboard, and are never sent for repeats.
class X11HotKeyGrabber : public HotKeyGrabber, private QAbstractNativeEventFilter
{
public:
    explicit X11HotKeyGrabber(xcb_connection_t *connection);
    ~X11HotKeyGrabber() override;

    int grab(HotKeyCombination combination, std::function<void()> onPress) override;
    void ungrab() override;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    void release(const QList<std::uint16_t> &masks);
    // Asks for (or stops) the raw key events on the root window; false when the server
    // cannot send them, and then every press answers, repeats included.
    bool watchRawKeys(bool watch);
    // True when the event is one of those raw key events.
    bool handleRawKey(const void *message);

    xcb_connection_t *m_connection;
    std::uint32_t m_root = 0;
    QList<std::uint8_t> m_keycodes;
    std::uint16_t m_modifiers = 0;
    std::uint16_t m_ignoredMask = 0;
    QList<std::uint16_t> m_grabbedMasks;
    std::function<void()> m_onPress;
    bool m_filterInstalled = false;
    HotKeyRepeatFilter m_repeats;
    bool m_watchingRawKeys = false;
    std::uint8_t m_xinputOpcode = 0;
};

} // namespace kelvark
