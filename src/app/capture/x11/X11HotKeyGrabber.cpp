/*
 * Registers one global shortcut as passive key grabs on the X root window and calls back when it
 * is pressed. The grab is repeated for each combination of lock modifiers, because X matches
 * modifiers exactly. Presses arrive through Qt's native event filter, which lets go of the
 * keyboard before calling back; raw XInput key events, where available, feed the repeat tracker
 * that tells a held key from a new press. The keycodes, modifiers and ignored locks stored by a
 * successful grab serve both the filter and the later release.
 */
#include "X11HotKeyGrabber.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace kelvark {

namespace {

// Not an X error code: the session has no X11 connection (e.g. a Wayland-native session).
constexpr int noWindowSystemStatus = -1;
// The key has no keycode in the current keyboard map.
constexpr int noKeycodeStatus = -2;

// Stands in where there is no X11 connection, so that callers get a usable object and learn of the
// problem from the status of grab().
class UnavailableHotKeyGrabber : public HotKeyGrabber
{
public:
    int grab(HotKeyCombination, std::function<void()>) override { return noWindowSystemStatus; }
    void ungrab() override { }
};

xcb_keysym_t keysymFor(Qt::Key key)
{
    // Letters map to their lower-case keysyms, e.g. Key_C is Key_A + 2 and gives XK_c; Shift is
    // carried by the modifier mask instead.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return XK_0 + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return XK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Space:
        return XK_space;
    case Qt::Key_Return:
        return XK_Return;
    case Qt::Key_Insert:
        return XK_Insert;
    case Qt::Key_Pause:
        return XK_Pause;
    case Qt::Key_Comma:
        return XK_comma;
    case Qt::Key_Period:
        return XK_period;
    case Qt::Key_Slash:
        return XK_slash;
    case Qt::Key_Semicolon:
        return XK_semicolon;
    case Qt::Key_Apostrophe:
        return XK_apostrophe;
    case Qt::Key_BracketLeft:
        return XK_bracketleft;
    case Qt::Key_BracketRight:
        return XK_bracketright;
    case Qt::Key_Minus:
        return XK_minus;
    case Qt::Key_Equal:
        return XK_equal;
    default:
        return XCB_NO_SYMBOL;
    }
}

// The modifier bit (Mod1..Mod5, Lock) that a keysym such as Num_Lock is mapped to, or 0.
std::uint16_t modifierMaskFor(xcb_connection_t *connection, xcb_key_symbols_t *symbols, xcb_keysym_t keysym)
{
    // The list is allocated for the caller and ends with XCB_NO_SYMBOL; null means that no key
    // carries the keysym.
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
    if (!codes)
        return 0;
    std::uint16_t mask = 0;
    xcb_get_modifier_mapping_reply_t *mapping
        = xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (mapping) {
        const xcb_keycode_t *map = xcb_get_modifier_mapping_keycodes(mapping);
        const int perModifier = mapping->keycodes_per_modifier;
        // The mapping is eight rows of perModifier keycodes, in the order Shift, Lock, Control,
        // Mod1 to Mod5. A key found in row 4 therefore gives 1 << 4 = 0x10, which is Mod2. Unused
        // slots hold 0 and are skipped.
        for (int modifier = 0; modifier < 8 && !mask; ++modifier) {
            for (int i = 0; i < perModifier && !mask; ++i) {
                const xcb_keycode_t code = map[modifier * perModifier + i];
                for (xcb_keycode_t *c = codes; code && *c != XCB_NO_SYMBOL; ++c) {
                    if (*c == code) {
                        mask = static_cast<std::uint16_t>(1u << modifier);
                        break;
                    }
                }
            }
        }
        std::free(mapping);
    }
    std::free(codes);
    return mask;
}

} // namespace

std::unique_ptr<HotKeyGrabber> createPlatformHotKeyGrabber()
{
    if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (x11->connection())
            return std::make_unique<X11HotKeyGrabber>(x11->connection());
    }
    return std::make_unique<UnavailableHotKeyGrabber>();
}

X11HotKeyGrabber::X11HotKeyGrabber(xcb_connection_t *connection)
    : m_connection(connection)
{
    if (const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data)
        m_root = screen->root;
}

X11HotKeyGrabber::~X11HotKeyGrabber()
{
    ungrab();
    if (m_filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

int X11HotKeyGrabber::grab(HotKeyCombination combination, std::function<void()> onPress)
{
    // Must come first: releasing the old grab needs the keycodes and modifiers that are
    // overwritten below. If the new grab then fails, the old shortcut is not restored.
    ungrab();
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
    if (!symbols)
        return noWindowSystemStatus;

    m_keycodes.clear();
    // One keysym can sit on several keys, and each of their keycodes is grabbed.
    if (xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysymFor(combination.key))) {
        for (xcb_keycode_t *c = codes; *c != XCB_NO_SYMBOL; ++c) {
            if (!m_keycodes.contains(*c))
                m_keycodes.append(*c);
        }
        std::free(codes);
    }
    const std::uint16_t numLock = modifierMaskFor(m_connection, symbols, XK_Num_Lock);
    const std::uint16_t scrollLock = modifierMaskFor(m_connection, symbols, XK_Scroll_Lock);
    std::uint16_t alt = modifierMaskFor(m_connection, symbols, XK_Alt_L);
    std::uint16_t super = modifierMaskFor(m_connection, symbols, XK_Super_L);
    xcb_key_symbols_free(symbols);
    if (m_keycodes.isEmpty())
        return noKeycodeStatus;
    // With no Alt or Super key in the modifier map, the customary Mod1 and Mod4 are used.
    if (!alt)
        alt = XCB_MOD_MASK_1;
    if (!super)
        super = XCB_MOD_MASK_4;

    m_modifiers = 0;
    if (combination.modifiers & Qt::ControlModifier)
        m_modifiers |= XCB_MOD_MASK_CONTROL;
    if (combination.modifiers & Qt::ShiftModifier)
        m_modifiers |= XCB_MOD_MASK_SHIFT;
    if (combination.modifiers & Qt::AltModifier)
        m_modifiers |= alt;
    if (combination.modifiers & Qt::MetaModifier)
        m_modifiers |= super;

    // Builds every combination of the lock bits by doubling the list for each distinct one. With
    // Num Lock on Mod2 and no Scroll Lock, {0} becomes {0, 0x02} and then {0, 0x02, 0x10, 0x12}.
    QList<std::uint16_t> lockMasks {0};
    for (const std::uint16_t lock : {std::uint16_t(XCB_MOD_MASK_LOCK), numLock, scrollLock}) {
        // Skips a lock that is not mapped or that shares a bit with an earlier one, which would
        // only add duplicate masks.
        if (!lock || (m_ignoredMask & lock))
            continue;
        m_ignoredMask |= lock;
        // Taken before the loop, as the list grows while it is being walked.
        const qsizetype count = lockMasks.size();
        for (qsizetype i = 0; i < count; ++i)
            lockMasks.append(lockMasks[i] | lock);
    }

    QList<std::uint16_t> grabbed;
    int status = 0;
    for (const std::uint16_t locks : lockMasks) {
        for (const std::uint8_t keycode : m_keycodes) {
            // Checked, at the cost of a round trip per grab, because the server refuses a
            // combination that another client already holds. The X error code becomes the status;
            // this file's own codes are negative, so the two cannot be confused.
            const xcb_void_cookie_t cookie = xcb_grab_key_checked(
                m_connection, 1, m_root, m_modifiers | locks, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
                status = error->error_code;
                std::free(error);
                break;
            }
        }
        // Added even after a failure, since earlier keycodes may have been grabbed with this mask;
        // ungrabbing one that was not has no effect.
        grabbed.append(locks);
        if (status != 0)
            break;
    }
    // All or nothing: a partial grab would make the shortcut depend on the state of the locks.
    if (status != 0) {
        release(grabbed);
        m_ignoredMask = 0;
        return status;
    }
    m_grabbedMasks = grabbed;
    m_onPress = std::move(onPress);
    m_repeats.clear();
    // When this fails the shortcut still works, but auto-repeat presses are answered too.
    m_watchingRawKeys = watchRawKeys(true);
    // Installed once and kept until destruction; between grabs the null m_onPress makes the filter
    // pass everything on.
    if (!m_filterInstalled) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
    return 0;
}

void X11HotKeyGrabber::ungrab()
{
    // Queued before release(), whose flush then sends both requests.
    if (m_watchingRawKeys)
        watchRawKeys(false);
    m_watchingRawKeys = false;
    release(m_grabbedMasks);
    m_grabbedMasks.clear();
    m_onPress = nullptr;
    // Has to be zero before the next grab(), which skips any lock already in this mask.
    m_ignoredMask = 0;
}

void X11HotKeyGrabber::release(const QList<std::uint16_t> &masks)
{
    if (masks.isEmpty())
        return;
    for (const std::uint16_t locks : masks) {
        for (const std::uint8_t keycode : m_keycodes)
            xcb_ungrab_key(m_connection, keycode, m_root, m_modifiers | locks);
    }
    xcb_flush(m_connection);
}

bool X11HotKeyGrabber::watchRawKeys(bool watch)
{
    const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(m_connection, &xcb_input_id);
    if (!xinput || !xinput->present)
        return false;
    m_xinputOpcode = xinput->major_opcode;
    // For the master keyboards only: Qt keeps its own device-state selection on the root
    // window for all devices, and a selection replaces the earlier one of the same device.
    struct {
        // The mask length of 1 counts 4-byte units, so bits must follow the header directly.
        xcb_input_event_mask_t header;
        alignas(4) std::uint8_t bits[4];
    } selection {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, {}};
    // The mask is still all zero here, which cancels the selection for these devices.
    if (!watch) {
        xcb_input_xi_select_events(m_connection, m_root, 1, &selection.header);
        return true;
    }
    // The mask travels as little-endian bytes whatever this machine's order.
    for (const int type : {XCB_INPUT_RAW_KEY_PRESS, XCB_INPUT_RAW_KEY_RELEASE})
        selection.bits[type / 8] |= std::uint8_t(1u << (type % 8));
    // Raw press and release are event types 13 and 14, so both bits fall in the second byte,
    // making it 0x60.
    const xcb_void_cookie_t cookie = xcb_input_xi_select_events_checked(m_connection, m_root, 1, &selection.header);
    if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
        std::free(error);
        return false;
    }
    return true;
}

bool X11HotKeyGrabber::handleRawKey(const void *message)
{
    const auto *event = static_cast<const xcb_ge_generic_event_t *>(message);
    // Generic events of all extensions share one response type; only the opcode tells them apart.
    if (!m_watchingRawKeys || event->extension != m_xinputOpcode)
        return false;
    if (event->event_type != XCB_INPUT_RAW_KEY_PRESS && event->event_type != XCB_INPUT_RAW_KEY_RELEASE)
        return false;
    // Press and release share one layout.
    const auto *key = static_cast<const xcb_input_raw_key_press_event_t *>(message);
    if (m_keycodes.contains(std::uint8_t(key->detail))) {
        if (event->event_type == XCB_INPUT_RAW_KEY_PRESS)
            m_repeats.keyWentDown(int(key->detail));
        else
            m_repeats.keyWentUp(int(key->detail));
    }
    // Only asked for here: Qt's own input handling never sees them.
    return true;
}

bool X11HotKeyGrabber::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_onPress || eventType != "xcb_generic_event_t")
        return false;
    // The top bit marks events sent by another client, so it is masked off before the type is
    // compared.
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) == XCB_GE_GENERIC)
        return handleRawKey(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *press = static_cast<const xcb_key_press_event_t *>(message);
    // Grabbed presses are reported on the root window; ordinary typing in the program's own
    // windows is left to Qt.
    if (press->event != m_root || !m_keycodes.contains(press->detail))
        return false;
    const std::uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2
        | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
    // Caps Lock and the mouse buttons are already outside relevant. For Ctrl with Num Lock on
    // Mod2, the state 0x14 without the ignored 0x12 leaves 0x04, which matches.
    if ((press->state & relevant & ~m_ignoredMask) != m_modifiers)
        return false;
    // The grab holds the whole keyboard until the key is let go; let it go now, so that
    // the Ctrl+C of the lookup reaches the focused program, not us. A repeat took the
    // keyboard again just the same.
    xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
    // Without the flush the release could still be in the output buffer while the callback runs.
    xcb_flush(m_connection);
    // A press judged a repeat is not answered but is still consumed below.
    if (!m_watchingRawKeys || m_repeats.shouldAnswer(press->detail))
        m_onPress();
    return true;
}

} // namespace kelvark
