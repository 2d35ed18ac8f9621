// The AT-SPI and GLib headers come first: they use names Qt defines as macros.
#include <atspi/atspi.h>

#include "AtSpiAccessibilitySource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFutureWatcher>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <chrono>

namespace kelvark {

namespace {

// One D-Bus call may take this long before it counts as failed.
constexpr int callTimeoutMs = 200;
// The whole read: more than this and the lookup moves on to the next method.
constexpr std::chrono::milliseconds readLimit {400};

struct Session {
    bool tried = false;
    bool ready = false;
    GMainContext *context = nullptr;
};

Session &session()
{
    // Lives on the one worker thread for the life of the process. Tried once: without a
    // bus the library is left unusable (any further call would crash), so it stays unused.
    thread_local Session s;
    if (!s.tried) {
        s.tried = true;
        if (atspi_init() >= 0 && atspi_get_a11y_bus()) {
            s.context = g_main_context_new();
            // Our own context: nothing of the library runs on Qt's main loop.
            atspi_set_main_context(s.context);
            atspi_set_timeout(callTimeoutMs, callTimeoutMs * 5);
            s.ready = true;
        }
    }
    return s;
}

template<typename T> struct Unref {
    T *object = nullptr;
    explicit Unref(T *o)
        : object(o)
    { }
    ~Unref()
    {
        if (object)
            g_object_unref(object);
    }
    Unref(const Unref &) = delete;
    Unref &operator=(const Unref &) = delete;
    T *get() const { return object; }
    explicit operator bool() const { return object != nullptr; }
};

int takeError(GError *&error)
{
    const int code = error ? error->code : 0;
    g_clear_error(&error);
    return code;
}

// The library hands back a range, a text or a rectangle even when the call failed (timed
// out), made of values it never received; only the error tells. Such a value is dropped.
template<typename T> T *unlessFailed(T *value, GError *const *error)
{
    // Read through the pointer: the call that sets the error is evaluated with the other
    // argument, in an unspecified order.
    if (!*error)
        return value;
    g_free(value);
    return nullptr;
}

bool hasState(AtspiAccessible *accessible, AtspiStateType state)
{
    Unref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

// The focused descendant of a window: asked of the window's collection in one call where
// the program supports it, else found by walking a bounded part of the tree.
AtspiAccessible *focusedIn(AtspiAccessible *window, int &status)
{
    GError *error = nullptr;
    if (AtspiCollection *collection = atspi_accessible_get_collection_iface(window)) {
        Unref<AtspiStateSet> states(atspi_state_set_new(nullptr));
        atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
        Unref<AtspiMatchRule> rule(
            atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE,
                nullptr, ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
        GArray *matches = atspi_collection_get_matches(
            collection, rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
        g_object_unref(collection);
        if (matches) {
            AtspiAccessible *found = nullptr;
            for (guint i = 0; i < matches->len; ++i) {
                auto *candidate = g_array_index(matches, AtspiAccessible *, i);
                if (!found)
                    found = candidate;
                else
                    g_object_unref(candidate);
            }
            g_array_free(matches, TRUE);
            if (found)
                return found;
        }
        status = takeError(error);
    }
    // Breadth-first over at most a few hundred nodes (each child is a call to the program).
    QList<AtspiAccessible *> queue {static_cast<AtspiAccessible *>(g_object_ref(window))};
    AtspiAccessible *found = nullptr;
    int visited = 0;
    while (!queue.isEmpty()) {
        AtspiAccessible *node = queue.takeFirst();
        if (!found && ++visited < 400) {
            if (node != window && hasState(node, ATSPI_STATE_FOCUSED)) {
                found = node;
                continue;
            }
            const gint count = atspi_accessible_get_child_count(node, &error);
            g_clear_error(&error);
            for (gint i = 0; i < count && visited + queue.size() < 400; ++i) {
                if (AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, &error))
                    queue.append(child);
                g_clear_error(&error);
            }
        }
        g_object_unref(node);
    }
    return found;
}

AtspiAccessible *focusedAccessible(int &status)
{
    GError *error = nullptr;
    Unref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return nullptr;
    // States and children change all the time; read them fresh.
    atspi_accessible_clear_cache(desktop.get());
    const gint apps = atspi_accessible_get_child_count(desktop.get(), &error);
    status = takeError(error);
    for (gint a = 0; a < apps; ++a) {
        Unref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, &error));
        g_clear_error(&error);
        if (!app)
            continue;
        const gint windows = atspi_accessible_get_child_count(app.get(), &error);
        g_clear_error(&error);
        for (gint w = 0; w < windows; ++w) {
            Unref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), w, &error));
            g_clear_error(&error);
            if (!window || !hasState(window.get(), ATSPI_STATE_ACTIVE))
                continue;
            if (AtspiAccessible *focused = focusedIn(window.get(), status))
                return focused;
        }
    }
    return nullptr;
}

std::optional<QRectF> usable(AtspiRect *rect)
{
    if (!rect)
        return std::nullopt;
    std::optional<QRectF> result;
    if (rect->width > 0 && rect->height > 0)
        result = QRectF(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    return result;
}

// The process of every program registered on the bus (one call each, answered by the
// bus itself, not by the program).
QList<qint64> programsOnBus()
{
    QList<qint64> programs;
    GError *error = nullptr;
    Unref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return programs;
    const gint apps = atspi_accessible_get_child_count(desktop.get(), &error);
    g_clear_error(&error);
    for (gint a = 0; a < apps; ++a) {
        Unref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, &error));
        g_clear_error(&error);
        if (!app)
            continue;
        const guint pid = atspi_accessible_get_process_id(app.get(), &error);
        if (!error && pid > 0)
            programs.append(qint64(pid));
        g_clear_error(&error);
    }
    return programs;
}

AccessibilitySelection readNow()
{
    AccessibilitySelection result;
    Session &s = session();
    if (!s.ready) {
        result.busAvailable = false;
        result.focusStatus = AtSpiAccessibilitySource::noBusStatus;
        return result;
    }
    while (g_main_context_iteration(s.context, FALSE)) { }
    int status = 0;
    Unref<AtspiAccessible> focused(focusedAccessible(status));
    if (!focused) {
        result.focusStatus = status;
        result.programsOnBus = programsOnBus();
        return result;
    }
    result.focusFound = true;

    GError *error = nullptr;
    Unref<AtspiText> text(atspi_accessible_get_text_iface(focused.get()));
    if (!text)
        return result;
    const gint selections = atspi_text_get_n_selections(text.get(), &error);
    if (selections <= 0) {
        result.textStatus = takeError(error);
        return result;
    }
    AtspiRange *range = unlessFailed(atspi_text_get_selection(text.get(), 0, &error), &error);
    if (!range) {
        result.textStatus = takeError(error);
        return result;
    }
    const gint start = std::min(range->start_offset, range->end_offset);
    const gint end = std::max(range->start_offset, range->end_offset);
    g_free(range);
    gchar *selected = unlessFailed(atspi_text_get_text(text.get(), start, end, &error), &error);
    if (!selected) {
        result.textStatus = takeError(error);
        return result;
    }
    result.textFound = true;
    result.text = QString::fromUtf8(selected);
    g_free(selected);

    if (end > start)
        result.selectionBounds = usable(unlessFailed(
            atspi_text_get_range_extents(text.get(), start, end, ATSPI_COORD_TYPE_SCREEN, &error), &error));
    g_clear_error(&error);
    if (AtspiComponent *component = atspi_accessible_get_component_iface(focused.get())) {
        result.elementFrame
            = usable(unlessFailed(atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error), &error));
        g_clear_error(&error);
        g_object_unref(component);
    }
    return result;
}

} // namespace

AtSpiAccessibilitySource::AtSpiAccessibilitySource()
{
    m_thread.setMaxThreadCount(1);
    m_thread.setExpiryTimeout(-1);
    // Connecting to the accessibility bus takes a while; do it before the first lookup.
    m_thread.start([] { session(); });
}

AtSpiAccessibilitySource::~AtSpiAccessibilitySource()
{
    m_thread.waitForDone(2000);
}

namespace {

// Waits for the future at most `limit`; true when it has finished.
QCoro::Task<bool> finishedWithin(QFuture<AccessibilitySelection> future, std::chrono::milliseconds limit)
{
    if (!future.isFinished()) {
        QFutureWatcher<AccessibilitySelection> watcher;
        watcher.setFuture(future);
        co_await qCoro(&watcher, &QFutureWatcherBase::finished, limit);
    }
    co_return future.isFinished();
}

} // namespace

QCoro::Task<AccessibilitySelection> AtSpiAccessibilitySource::readFocusedSelection()
{
    AccessibilitySelection late;
    late.timedOut = true;
    late.focusStatus = timedOutStatus;
    // A read still stuck on a hung program is not queued behind: lookups would pile up.
    if (m_running.isValid() && !co_await finishedWithin(m_running, readLimit))
        co_return late;
    m_running = QtConcurrent::run(&m_thread, &readNow);
    if (!co_await finishedWithin(m_running, readLimit))
        co_return late;
    co_return m_running.result();
}

QCoro::Task<bool> AtSpiAccessibilitySource::accessibilityEnabled()
{
    // Not on the library's thread: that one may be stuck with a program that does not answer.
    co_return co_await QtConcurrent::run([]() -> bool {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
            QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        // Asking must not start the accessibility bus: a desktop without it has it off.
        call.setAutoStartService(false);
        call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
        const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    });
}

} // namespace kelvark
