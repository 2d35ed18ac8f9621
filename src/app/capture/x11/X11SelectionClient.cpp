/*
 * Reads other programs' X11 selections over a private xcb connection, finds out which window and
 * process have the focus, and fakes a Ctrl+C. The constructor opens the connection and a hidden
 * window, and isOpen() must hold before the other calls make sense. Selection contents come
 * through convert(), which sends one request and lets waitFor() pick out the matching event;
 * readIncremental() takes over when the holder delivers in pieces. Because waitFor() discards
 * events that do not match, requests have to run strictly one after another. A deadline passed
 * down through several conversions is shared by them, not restarted for each.
 */
#include "X11SelectionClient.h"

#include <QList>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <poll.h>

#include <cstdlib>
#include <memory>

namespace kelvark {

namespace {

// xcb allocates replies with malloc, so they must go back through free(); the default deleter of
// unique_ptr would call delete instead.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
// Property values and atom names point into the reply's own memory, so they have to be copied out
// before the Reply goes out of scope.
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Property reads ask for everything at once; the server caps a reply anyway.
constexpr std::uint32_t wholeProperty = 0x1fffffff;

} // namespace

// Leaves m_window at 0 on each early return, which is what isOpen() tests.
X11SelectionClient::X11SelectionClient()
{
    m_connection = xcb_connect(nullptr, nullptr);
    if (!m_connection || xcb_connection_has_error(m_connection))
        return;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    if (!screen)
        return;
    m_root = screen->root;
    const std::uint32_t window = xcb_generate_id(m_connection);
    // Without this mask the server would send no PropertyNotify for the window, and both
    // serverTime() and readIncremental() would wait until their deadlines.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The window is never mapped; it exists to be the requestor of conversions and to carry the
    // properties in which the answers arrive.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, -10, -10, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    m_window = window;
    m_property = atom("_KELVARK_SELECTION");
}

X11SelectionClient::~X11SelectionClient()
{
    // A connection that failed to open still has to be released this way. For a working one,
    // closing it also makes the server destroy the window and its properties.
    if (m_connection)
        xcb_disconnect(m_connection);
}

// Each name costs a round trip only the first time, then comes from m_atoms. The 0 passed to the
// request creates an atom that does not exist yet, so XCB_ATOM_NONE results only when the request
// itself fails.
std::uint32_t X11SelectionClient::atom(const QByteArray &name)
{
    if (const auto found = m_atoms.constFind(name); found != m_atoms.constEnd())
        return *found;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(name.size()), name.constData()), nullptr));
    const std::uint32_t value = reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
    m_atoms.insert(name, value);
    return value;
}

QByteArray X11SelectionClient::atomName(std::uint32_t value)
{
    Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, value), nullptr));
    if (!reply)
        return {};
    // The name in the reply has no terminating zero, so its length must be given.
    return QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

// Returns the first matching event, which the caller must free, or nullptr when the deadline
// passes or the connection breaks. Only selection and property notifications can match; with
// another type the call runs until its deadline. Events that do not match are lost, so nothing may
// rely on an event that arrived during an earlier wait.
xcb_generic_event_t *X11SelectionClient::waitFor(int type, std::uint32_t atomOrWindow, QDeadlineTimer deadline)
{
    // Requests may still sit in xcb's output buffer; unsent, they could never bring the awaited
    // answer.
    xcb_flush(m_connection);
    for (;;) {
        // The queue is emptied before poll() because xcb may have read events from the socket
        // while fetching a reply, and those no longer make the descriptor readable.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            // The top bit marks events sent by another client. Selection holders answer with such
            // events, so it has to be masked off before comparing types.
            const int eventType = event->response_type & 0x7f;
            if (eventType == type) {
                // The target tells an answer apart from a late one to an earlier request.
                if (type == XCB_SELECTION_NOTIFY) {
                    auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
                    if (notify->requestor == m_window && notify->target == atomOrWindow)
                        return event;
                }
                if (type == XCB_PROPERTY_NOTIFY) {
                    auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
                    // Deleting a property notifies as well. Without the check for a new value,
                    // readIncremental() would take its own deletion of one piece for the arrival
                    // of the next.
                    if (notify->window == m_window && notify->atom == atomOrWindow
                        && notify->state == XCB_PROPERTY_NEW_VALUE)
                        return event;
                }
            }
            std::free(event);
        }
        // Tested only after the queue is drained, so an answer that has already arrived is
        // returned even if the deadline has just passed.
        if (xcb_connection_has_error(m_connection) || deadline.hasExpired())
            return nullptr;
        // The wait is at least 1 ms, since 0 would make the loop spin and a negative value would
        // block poll() without limit.
        pollfd fd {xcb_get_file_descriptor(m_connection), POLLIN, 0};
        ::poll(&fd, 1, int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

// Uses its own limit of one second rather than a caller's deadline; empty when no notification
// comes back in that time.
std::optional<std::uint32_t> X11SelectionClient::serverTime()
{
    // A zero-length append changes nothing but brings back the server's time.
    const std::uint32_t property = atom("_KELVARK_TIME");
    xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, property, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_generic_event_t *event = waitFor(XCB_PROPERTY_NOTIFY, property, QDeadlineTimer(1000));
    if (!event)
        return std::nullopt;
    const std::uint32_t time = reinterpret_cast<xcb_property_notify_event_t *>(event)->time;
    std::free(event);
    return time;
}

// An owner of 0 means that nobody holds the selection. A holder that does not supply TIMESTAMP is
// still reported, with the timestamp left at its default.
SelectionOwnership X11SelectionClient::ownership(std::uint32_t selection, QDeadlineTimer deadline)
{
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
    SelectionOwnership result;
    if (!reply || reply->owner == XCB_NONE)
        return result;
    result.owner = reply->owner;
    const Conversion stamp = convert(selection, atom("TIMESTAMP"), deadline);
    if (stamp.outcome == Outcome::Data && stamp.data.size() >= 4)
        result.timestamp = *reinterpret_cast<const std::uint32_t *>(stamp.data.constData());
    return result;
}

// Each read deletes the property, which tells the holder to write the next piece. Pieces of 4000,
// 4000, 500 and 0 bytes therefore give 8500 bytes after four rounds. If the deadline passes midway
// the partial data is dropped, so a truncated selection is never returned as a whole one.
std::optional<QByteArray> X11SelectionClient::readIncremental(std::uint32_t property, QDeadlineTimer deadline)
{
    QByteArray data;
    for (;;) {
        xcb_generic_event_t *event = waitFor(XCB_PROPERTY_NOTIFY, property, deadline);
        if (!event)
            return std::nullopt;
        std::free(event);
        Reply<xcb_get_property_reply_t> chunk(xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, wholeProperty),
            nullptr));
        if (!chunk)
            return std::nullopt;
        const int length = xcb_get_property_value_length(chunk.get());
        // An empty piece is the holder's mark for the end of the transfer.
        if (length == 0)
            return data;
        data.append(static_cast<const char *>(xcb_get_property_value(chunk.get())), length);
    }
}

// Asks the holder for the selection in one target format. NoAnswer stands for silence until the
// deadline, Refused for a holder that declined or a property that could not be read; callers give
// up on the first but may try another target after the second.
X11SelectionClient::Conversion X11SelectionClient::convert(
    std::uint32_t selection, std::uint32_t target, QDeadlineTimer deadline)
{
    Conversion result;
    // Clears what an earlier conversion may have left, so that old data cannot be read as this
    // answer.
    xcb_delete_property(m_connection, m_window, m_property);
    xcb_convert_selection(m_connection, m_window, selection, target, m_property, XCB_CURRENT_TIME);
    xcb_generic_event_t *event = waitFor(XCB_SELECTION_NOTIFY, target, deadline);
    if (!event)
        return result; // NoAnswer
    // The holder names the property it wrote to, and XCB_NONE there is its way of refusing.
    const std::uint32_t property = reinterpret_cast<xcb_selection_notify_event_t *>(event)->property;
    std::free(event);
    if (property == XCB_NONE) {
        result.outcome = Outcome::Refused;
        return result;
    }
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, wholeProperty), nullptr));
    if (!reply) {
        result.outcome = Outcome::Refused;
        return result;
    }
    if (reply->type == atom("INCR")) {
        // Deleting the property (done by the read) asks for the first piece.
        const auto data = readIncremental(property, deadline);
        // The outcome is still NoAnswer here, so a transfer that stalls halfway counts the same as
        // no answer at all.
        if (!data)
            return result;
        result.outcome = Outcome::Data;
        result.data = *data;
        // The reply's own type was only the INCR marker, so the target's name is given in its
        // place.
        result.type = atomName(target);
        return result;
    }
    result.outcome = Outcome::Data;
    result.type = reply->type == XCB_NONE ? QByteArray() : atomName(reply->type);
    result.data = QByteArray(
        static_cast<const char *>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
    return result;
}

// Only a refusal of UTF8_STRING leads to the second request. After NoAnswer the deadline is used
// up or the connection is broken, so asking again would gain nothing.
std::optional<QString> X11SelectionClient::text(std::uint32_t selection, QDeadlineTimer deadline)
{
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
    if (!owner || owner->owner == XCB_NONE)
        return std::nullopt;
    Conversion utf8 = convert(selection, atom("UTF8_STRING"), deadline);
    if (utf8.outcome == Outcome::Data)
        return QString::fromUtf8(utf8.data);
    if (utf8.outcome == Outcome::NoAnswer)
        return std::nullopt;
    // STRING is Latin-1 by convention, hence the different decoding.
    Conversion latin1 = convert(selection, XCB_ATOM_STRING, deadline);
    if (latin1.outcome == Outcome::Data)
        return QString::fromLatin1(latin1.data);
    return std::nullopt;
}

// An unheld clipboard, or a holder that refuses TARGETS, gives a snapshot without formats. Silence
// at any step gives no snapshot at all, so a partial copy is not mistaken for the full contents. A
// single refused target is merely left out.
std::optional<ClipboardSnapshot> X11SelectionClient::snapshot(std::uint32_t selection, QDeadlineTimer deadline)
{
    ClipboardSnapshot result;
    result.ownership = ownership(selection, deadline);
    if (result.ownership.owner == 0)
        return result;
    const Conversion targets = convert(selection, atom("TARGETS"), deadline);
    if (targets.outcome == Outcome::NoAnswer)
        return std::nullopt;
    if (targets.outcome == Outcome::Refused)
        return result;
    // Targets that are requests or meta data rather than contents.
    const QList<std::uint32_t> skipped {atom("TARGETS"), atom("MULTIPLE"), atom("TIMESTAMP"), atom("SAVE_TARGETS"),
        atom("DELETE"), atom("INSERT_SELECTION"), atom("INSERT_PROPERTY"), atom("_QT_SELECTION"), XCB_ATOM_NONE};
    const auto *list = reinterpret_cast<const std::uint32_t *>(targets.data.constData());
    // The answer is an array of 32-bit atoms: 12 bytes make 3 targets, and leftover bytes are
    // ignored by the division.
    const qsizetype count = targets.data.size() / qsizetype(sizeof(std::uint32_t));
    for (qsizetype i = 0; i < count; ++i) {
        if (skipped.contains(list[i]))
            continue;
        const Conversion data = convert(selection, list[i], deadline);
        if (data.outcome == Outcome::NoAnswer)
            return std::nullopt;
        const QByteArray name = atomName(list[i]);
        if (data.outcome == Outcome::Data && !name.isEmpty()) {
            bool seen = false;
            for (const auto &format : std::as_const(result.formats))
                seen = seen || format.first == name;
            // A holder may list a target twice; the first data received under a name is kept.
            if (!seen)
                result.formats.append({name, data.data});
        }
    }
    return result;
}

// The server ignores a claim stamped earlier than the selection's last change, and reports no
// error for it. The owner is therefore asked for afterwards, and that answer decides the result.
bool X11SelectionClient::clear(std::uint32_t selection)
{
    const auto time = serverTime();
    if (!time)
        return false;
    xcb_set_selection_owner(m_connection, XCB_NONE, selection, *time);
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
    return reply && reply->owner == XCB_NONE;
}

// Empty when no particular window has the focus; a pair of empty names when neither the window nor
// the ancestors tried carry a WM_CLASS.
std::optional<QPair<QString, QString>> X11SelectionClient::focusedWindowClass()
{
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return std::nullopt;
    std::uint32_t window = focus->focus;
    // A window manager may focus a frame or a child; WM_CLASS sits on the client window.
    for (int depth = 0; depth < 16 && window && window != m_root; ++depth) {
        Reply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
        if (wmClass && xcb_get_property_value_length(wmClass.get()) > 0) {
            const QByteArray value(static_cast<const char *>(xcb_get_property_value(wmClass.get())),
                xcb_get_property_value_length(wmClass.get()));
            // The value holds two zero-terminated strings: "xterm\0XTerm\0" splits into "xterm",
            // "XTerm" and an empty tail. value() yields an empty name if the second one is
            // missing.
            const QList<QByteArray> parts = value.split('\0');
            return QPair<QString, QString>(
                QString::fromLocal8Bit(parts.value(0)), QString::fromLocal8Bit(parts.value(1)));
        }
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!tree)
            break;
        window = tree->parent;
    }
    return QPair<QString, QString>();
}

std::uint32_t X11SelectionClient::focusedWindow()
{
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    // None and PointerRoot are special focus values rather than windows, and focus on the root
    // belongs to no program, so all of them become 0.
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == m_root)
        return 0;
    return focus->focus;
}

std::uint32_t X11SelectionClient::activeWindow()
{
    Reply<xcb_get_property_reply_t> active(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr));
    // A missing property, or one of another type, comes back with no value bytes, so the length
    // must be checked before reading.
    if (!active || xcb_get_property_value_length(active.get()) < int(sizeof(std::uint32_t)))
        return 0;
    return *static_cast<const std::uint32_t *>(xcb_get_property_value(active.get()));
}

bool X11SelectionClient::belongsToWindowManager(std::uint32_t window)
{
    if (window == 0)
        return false;
    Reply<xcb_get_property_reply_t> check(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, m_root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!check || xcb_get_property_value_length(check.get()) < int(sizeof(std::uint32_t)))
        return false;
    const std::uint32_t manager = *static_cast<const std::uint32_t *>(xcb_get_property_value(check.get()));
    // The server gives each client a range of ids, so the bits outside the mask identify the
    // client. With a mask of 0x001fffff, windows 0x03a00001 and 0x03a00007 both reduce to
    // 0x03a00000 and match, while 0x03c00001 does not.
    const std::uint32_t clientBits = ~xcb_get_setup(m_connection)->resource_id_mask;
    return manager != 0 && (manager & clientBits) == (window & clientBits);
}

bool X11SelectionClient::belongsToFocusedProgram(std::uint32_t window)
{
    if (window == 0)
        return false;
    // Every resource of one client carries that client's base in the bits above the mask.
    const std::uint32_t clientBits = ~xcb_get_setup(m_connection)->resource_id_mask;
    for (const std::uint32_t focused : {focusedWindow(), activeWindow()})
        if (focused != 0 && (focused & clientBits) == (window & clientBits))
            return true;
    return false;
}

std::optional<qint64> X11SelectionClient::programIdOf(std::uint32_t window)
{
    Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!pid || xcb_get_property_value_length(pid.get()) < int(sizeof(std::uint32_t)))
        return std::nullopt;
    const std::uint32_t value = *static_cast<const std::uint32_t *>(xcb_get_property_value(pid.get()));
    return value > 0 ? std::optional<qint64>(value) : std::nullopt;
}

// Climbs from the focused window towards the root, at most 16 levels, because the process id may
// sit on an ancestor. The active window is the fallback and is asked directly, without climbing.
std::optional<qint64> X11SelectionClient::focusedProgramId()
{
    std::uint32_t window = focusedWindow();
    for (int depth = 0; depth < 16 && window && window != m_root; ++depth) {
        if (const auto pid = programIdOf(window))
            return pid;
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!tree)
            break;
        window = tree->parent;
    }
    if (const std::uint32_t active = activeWindow())
        return programIdOf(active);
    return std::nullopt;
}

// True means that the requests reached the server over a working connection, not that the focused
// program copied anything.
bool X11SelectionClient::postCopyShortcut()
{
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
    if (!symbols)
        return false;
    auto firstCode = [&](xcb_keysym_t keysym) -> xcb_keycode_t {
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
        // The returned list ends with XCB_NO_SYMBOL, so a list without codes also yields "no key"
        // here.
        const xcb_keycode_t code = codes ? codes[0] : XCB_NO_SYMBOL;
        std::free(codes);
        return code;
    };
    const xcb_keycode_t control = firstCode(XK_Control_L);
    const xcb_keycode_t c = firstCode(XK_c);
    // Keys still held from the hot key (Alt, Shift, Super) would turn Ctrl+C into
    // something else; release them first.
    QList<xcb_keycode_t> held;
    Reply<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
    if (keymap) {
        for (const xcb_keysym_t modifier : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R,
                 XK_Meta_L, XK_Meta_R, XK_Super_L, XK_Super_R, XK_ISO_Level3_Shift}) {
            xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, modifier);
            for (xcb_keycode_t *code = codes; code && *code != XCB_NO_SYMBOL; ++code) {
                // The keymap has one bit per keycode: code 50 is bit 2 of byte 6. Two keysyms can
                // share a keycode, and the contains() test keeps such a key from being released
                // twice.
                if ((keymap->keys[*code / 8] >> (*code % 8)) & 1 && !held.contains(*code))
                    held.append(*code);
            }
            std::free(codes);
        }
    }
    xcb_key_symbols_free(symbols);
    // Checked before any input is faked, so a keyboard layout lacking either key leaves the held
    // modifiers untouched.
    if (control == XCB_NO_SYMBOL || c == XCB_NO_SYMBOL)
        return false;
    for (const xcb_keycode_t code : std::as_const(held))
        xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_KEY_PRESS, control, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_KEY_PRESS, c, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, c, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, control, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // The focus itself is not used. Waiting for this reply ensures that the server has taken the
    // fake input before the caller can close the connection.
    Reply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return !xcb_connection_has_error(m_connection);
}

} // namespace kelvark
