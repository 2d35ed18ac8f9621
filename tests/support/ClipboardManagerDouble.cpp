// A clipboard manager as the desktop's are, reduced to the hand-over: it owns
// CLIPBOARD_MANAGER; when a program that holds CLIPBOARD asks it to SAVE_TARGETS (as it
// exits), it converts the clipboard's targets into its own window, takes CLIPBOARD with
// them and answers the request. It then serves what it saved until someone else copies.
// Prints "ready" once it holds CLIPBOARD_MANAGER and "saved <n>" after each hand-over.
// Stops on SIGTERM.

#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// xcb hands out replies and events allocated with malloc, so they must go back through free() and
// not delete.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
// Null when the request failed, so each reply is tested before use.
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;
using Event = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;

// The clipboard's content in one target: the property type its owner gave it, the unit size in
// bits (8, 16 or 32) and the raw bytes.
struct Saved {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 8;
    std::string data;
};

// Works in one thread: open() once, then run(). While it waits for a particular answer, other
// events go to m_pending, and handle() works them off later.
class Manager
{
public:
    bool open()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (!m_connection || xcb_connection_has_error(m_connection))
            return false;
        // The window is placed on the first screen; selections belong to the whole server, so the
        // choice does not matter.
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        // serverTime() waits for a property event on this window and would never return without
        // this mask.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Never mapped; it exists only to own selections and to receive properties.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, -10, -10, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        m_clipboard = atom("CLIPBOARD");
        m_manager = atom("CLIPBOARD_MANAGER");
        m_saveTargets = atom("SAVE_TARGETS");
        m_targets = atom("TARGETS");
        m_timestampTarget = atom("TIMESTAMP");
        m_multiple = atom("MULTIPLE");
        m_incr = atom("INCR");
        m_property = atom("_KELVARK_MANAGER_DATA");
        // Ownership is taken with a real server time, as the selection conventions ask, not with
        // XCB_CURRENT_TIME.
        xcb_set_selection_owner(m_connection, m_window, m_manager, serverTime());
        // Setting an owner has no reply and can be ignored by the server, so the owner is asked
        // for.
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_manager), nullptr));
        return owner && owner->owner == m_window;
    }

    int run()
    {
        std::printf("ready\n");
        // Output to a pipe is buffered; without the flush a waiting parent would not see the line.
        std::fflush(stdout);
        for (;;) {
            Event event(xcb_wait_for_event(m_connection));
            // A null event means the connection has broken, so the loop ends.
            if (!event)
                return xcb_connection_has_error(m_connection) ? 1 : 0;
            handle(event.get());
        }
    }

private:
    xcb_atom_t atom(const char *name)
    {
        // The 0 has the server create the atom if no program has used the name yet.
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_timestamp_t serverTime()
    {
        const xcb_atom_t stamp = atom("_KELVARK_MANAGER_TIME");
        // Appending nothing leaves the property unchanged, yet the server still sends an event
        // that carries its current time.
        xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(m_connection);
        for (;;) {
            Event event(xcb_wait_for_event(m_connection));
            if (!event)
                return xcb_timestamp_t(XCB_CURRENT_TIME);
            // The top bit marks events sent by another client; the mask removes it so that only
            // the type is compared.
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event.get());
                if (notify->atom == stamp)
                    return notify->time;
            }
            m_pending.push_back(std::move(event));
        }
    }

    // Waits (at most 3 s) for the answer to our own conversion; everything else is kept for
    // later, in order.
    bool convert(xcb_atom_t target, Saved &out)
    {
        // Clears what an earlier conversion may have left, so old data cannot pass for the new
        // answer.
        xcb_delete_property(m_connection, m_window, m_property);
        xcb_convert_selection(m_connection, m_window, m_clipboard, target, m_property, XCB_CURRENT_TIME);
        // xcb buffers requests. Unflushed, the conversion might not reach the server before the
        // wait below.
        xcb_flush(m_connection);
        // One deadline for the whole wait, so a stream of other events cannot prolong it. It
        // applies to each target anew.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            // Empties xcb's own queue before poll(): events already read from the socket would not
            // wake it.
            while (Event event {xcb_poll_for_event(m_connection)}) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                    auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event.get());
                    // Comparing the target keeps a late answer to an earlier, timed-out conversion
                    // from being taken for this one. XCB_NONE as property means the owner refused.
                    if (notify->requestor == m_window && notify->target == target)
                        return notify->property != XCB_NONE && readProperty(out);
                }
                m_pending.push_back(std::move(event));
            }
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(m_connection))
                return false;
            pollfd fd {xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&fd, 1, int(left.count()));
        }
    }

    bool readProperty(Saved &out)
    {
        // Reads and deletes the property in one request. The length counts units of 4 bytes, so
        // 0x1fffffff allows almost 2 GiB and the value comes whole.
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff),
            nullptr));
        // A program handing over as it exits sends everything at once; pieces are not saved.
        if (!reply || reply->type == XCB_NONE || reply->type == m_incr)
            return false;
        out.type = reply->type;
        out.format = reply->format;
        // The length is in bytes whatever the format, and the data may contain zero bytes.
        out.data.assign(static_cast<const char *>(xcb_get_property_value(reply.get())),
            std::size_t(xcb_get_property_value_length(reply.get())));
        return true;
    }

    // Answers a selection request; XCB_NONE as property tells the requestor that it was refused.
    void notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t answer {};
        answer.response_type = XCB_SELECTION_NOTIFY;
        answer.time = request.time;
        answer.requestor = request.requestor;
        answer.selection = request.selection;
        answer.target = request.target;
        answer.property = property;
        xcb_send_event(
            m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&answer));
        xcb_flush(m_connection);
    }

    // Copies the clipboard while its owner is still running. The order matters: convert
    // everything, take CLIPBOARD, and answer last, since the program may exit once it has the
    // answer.
    void save(const xcb_selection_request_event_t &request)
    {
        // The requestor may name the targets to keep; no list (Qt deletes it) means all.
        std::vector<xcb_atom_t> wanted;
        if (request.property != XCB_NONE) {
            Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(m_connection,
                xcb_get_property(m_connection, 0, request.requestor, request.property, XCB_ATOM_ATOM, 0, 1024),
                nullptr));
            // Atom lists have format 32. A property that does not exist comes back with format 0
            // and leaves the list empty.
            if (list && list->format == 32) {
                const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(list.get()));
                // The length is in bytes and an atom takes 4, so 12 bytes are three atoms.
                wanted.assign(atoms, atoms + xcb_get_property_value_length(list.get()) / 4);
            }
        }
        if (wanted.empty()) {
            Saved targets;
            if (convert(m_targets, targets) && targets.format == 32) {
                const auto *atoms = reinterpret_cast<const xcb_atom_t *>(targets.data.data());
                wanted.assign(atoms, atoms + targets.data.size() / 4);
            }
        }
        std::map<xcb_atom_t, Saved> saved;
        for (const xcb_atom_t target : wanted) {
            // These belong to the protocol and hold no clipboard content; serve() builds its own
            // TARGETS and TIMESTAMP answers.
            if (target == m_targets || target == m_timestampTarget || target == m_multiple || target == m_saveTargets
                || target == XCB_ATOM_NONE)
                continue;
            Saved data;
            // A target that is refused, times out or arrives in pieces is left out; the others are
            // still kept.
            if (convert(target, data))
                saved[target] = data;
        }
        if (!saved.empty()) {
            m_saved = std::move(saved);
            // Taken only after the last conversion: once we own CLIPBOARD, a conversion would ask
            // this window instead of the program. The time is kept for later TIMESTAMP requests.
            m_ownedSince = serverTime();
            xcb_set_selection_owner(m_connection, m_window, m_clipboard, m_ownedSince);
        }
        notify(request, m_saved.empty() ? XCB_NONE : request.property);
        std::printf("saved %zu\n", m_saved.size());
        std::fflush(stdout);
    }

    void serve(const xcb_selection_request_event_t &request)
    {
        // Older clients may name no property; the target's atom then serves as its name.
        xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
        if (request.target == m_targets) {
            // The two targets answered here come first, then the saved ones: three saved targets
            // make a list of five.
            std::vector<xcb_atom_t> atoms {m_targets, m_timestampTarget};
            for (const auto &entry : m_saved)
                atoms.push_back(entry.first);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                std::uint32_t(atoms.size()), atoms.data());
        } else if (request.target == m_timestampTarget) {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32,
                1, &m_ownedSince);
        } else if (const auto found = m_saved.find(request.target); found != m_saved.end()) {
            // The request counts units, not bytes: 8 bytes in format 32 are sent as 2.
            const Saved &data = found->second;
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, data.type,
                data.format, std::uint32_t(data.data.size() / (data.format / 8)), data.data.data());
        } else {
            // Anything not saved is refused, MULTIPLE included.
            property = XCB_NONE;
        }
        notify(request, property);
    }

    // Handles one event and then those set aside while it was being handled, oldest first.
    void handle(xcb_generic_event_t *event)
    {
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST: {
            const auto &request = *reinterpret_cast<xcb_selection_request_event_t *>(event);
            // Saving is asked of CLIPBOARD_MANAGER and pasting of CLIPBOARD. Other requests are
            // refused, so that no requestor is left waiting for an answer.
            if (request.selection == m_manager && request.target == m_saveTargets)
                save(request);
            else if (request.selection == m_clipboard && !m_saved.empty())
                serve(request);
            else
                notify(request, XCB_NONE);
            break;
        }
        case XCB_SELECTION_CLEAR: {
            const auto &clear = *reinterpret_cast<xcb_selection_clear_event_t *>(event);
            // Another program has copied something, so the saved content is out of date and must
            // not be served any more.
            if (clear.selection == m_clipboard)
                m_saved.clear();
            break;
        }
        default:
            break;
        }
        while (!m_pending.empty()) {
            // Moved out and erased before the call, because handling it can add to the vector or
            // empty it.
            Event next = std::move(m_pending.front());
            m_pending.erase(m_pending.begin());
            handle(next.get());
        }
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = 0, m_manager = 0, m_saveTargets = 0, m_targets = 0, m_timestampTarget = 0, m_multiple = 0,
               m_incr = 0, m_property = 0;
    // Server time at which CLIPBOARD was last taken.
    xcb_timestamp_t m_ownedSince = XCB_CURRENT_TIME;
    // Content by target; empty means there is nothing to serve.
    std::map<xcb_atom_t, Saved> m_saved;
    // Events read while waiting for something else, in order of arrival.
    std::vector<Event> m_pending;
};

} // namespace

int main()
{
    Manager manager;
    // Without the selection no program would send its requests here, so a failure ends at once
    // with exit code 1.
    if (!manager.open()) {
        std::fprintf(stderr, "clipboard-manager-double: cannot hold CLIPBOARD_MANAGER\n");
        return 1;
    }
    return manager.run();
}
