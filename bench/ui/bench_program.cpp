// The real program with a library of realistic cards, as a user starts it: start to
// library window mapped, resident memory once it idles with that window open (and, started
// as the login entry starts it, in the tray without a window), the peak
// while starting, the shared objects it has mapped, and hot key to lookup window with a
// library hit, selection read included (the hot key sent with xdotool, the window seen
// mapped through xcb). Each figure is printed beside its budget; the exit status is 1 when
// one misses its budget by more than half. Run through bench/ui/run-program-bench.sh, which
// gives it a private home, an X server, a keyring and a sound server:
//   bench/ui/run-program-bench.sh [build folder] [--cards 1k|10k|100k|<n>] [--runs n]
//                                 [--rounds n] [--program <binary>]
#include "library/CardFileStorage.h"
#include "support/BudgetReport.h"
#include "support/ResidentMemory.h"

#include "core/library/RealisticCards.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <qt6keychain/keychain.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

using namespace kelvark;

namespace {

// Applied after both the window start and the tray start, so the two idle memory figures are read
// after the same settling time. The four seconds begin after the window wait or the log line, not
// at process start.
constexpr int idleMilliseconds = 4000;
// The bench recognises a window by its exact size alone, not by title or class. These two sizes
// must match what the program maps and must differ from each other, or waitForMap() runs to its
// limit and reports -1.
constexpr QSize libraryWindowSize {900, 600};
constexpr QSize lookupWindowSize {880, 680};
// The program's DeepSeek key entry: with a key it opens on the library, not on the settings.
const QString keychainService = QStringLiteral("app.quillmere.english");
// Service and account together name the entry, so both have to match what the program looks up;
// saveKey() writes it before the first start.
const QString keychainAccount = QStringLiteral("deepseek-api-key");

// What one run measures: library size, number of starts, and counted lookups per selection path.
// The binary defaults to the path the build passes in as KELVARK_PROGRAM.
struct Options {
    int cards = 10000;
    int runs = 5;
    int rounds = 5;
    QString program = QStringLiteral(KELVARK_PROGRAM);
};

// Reads a count with an optional thousands suffix: "10k" loses its k and gives 10 * 1000 = 10000,
// "250" gives 250. Empty, negative or non-numeric text gives -1, which parseOptions() rejects.
int parseCount(const QString &text)
{
    QString number = text.trimmed().toLower();
    int factor = 1;
    if (number.endsWith(u'k')) {
        factor = 1000;
        number.chop(1);
    }
    bool ok = false;
    const int value = number.toInt(&ok);
    return ok && value >= 0 ? value * factor : -1;
}

// Turns the command line into Options, or nullopt when anything is unknown or out of range, on
// which main() prints the usage text.
std::optional<Options> parseOptions(const QStringList &arguments)
{
    Options options;
    // Read before the arguments, so --cards overrides the environment variable.
    if (qEnvironmentVariableIsSet("BENCH_CARDS"))
        options.cards = parseCount(qEnvironmentVariable("BENCH_CARDS"));
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // QStringList::value() gives an empty string past the end. A trailing "--runs" without a
        // number therefore becomes -1, and a trailing "--program" an empty path; the range check
        // below refuses both.
        const QString value = arguments.value(i + 1);
        if (argument == u"--cards")
            options.cards = parseCount(value);
        else if (argument == u"--runs")
            options.runs = parseCount(value);
        else if (argument == u"--rounds")
            options.rounds = parseCount(value);
        else if (argument == u"--program")
            options.program = value;
        else
            return std::nullopt;
        // Steps over the value just consumed; the loop's own increment then moves to the next
        // option name.
        ++i;
    }
    // Zero cards is a valid case, the empty library. At least one run is needed because the last
    // started program is the one kept for the lookups.
    if (options.cards < 0 || options.runs < 1 || options.rounds < 1 || options.program.isEmpty())
        return std::nullopt;
    return options;
}

// The budgets of DESIGN.md §10 for this library size: a smaller library keeps the budget of
// the next larger measured size.
double memoryBudget(int cards)
{
    // In MB: 0 cards give 60, 1 to 10000 give 80, and 10001 already falls under the 300 of the
    // large library.
    return cards == 0 ? 60 : (cards <= 10000 ? 80 : 300);
}
double startBudget(int cards)
{
    // In milliseconds, with the same step as the memory budget: 10000 cards still have 300, 10001
    // have 600.
    return cards <= 10000 ? 300 : 600;
}

// Takes the list by value, so sorting leaves the caller's order alone. An even count yields the
// upper of the two middle values: {1, 2, 3, 4} gives index 2, so 3. An empty list gives -1.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values[values.size() / 2];
}

// Waits inside an event loop instead of sleeping, so Qt keeps handling the state and forwarded
// output of running QProcess objects. Needs the QCoreApplication that main() creates first.
void waitFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Polls about every 20 ms and returns true as soon as the condition holds, at once if it already
// does. The limit is checked between polls, so a slow condition can stretch the wait beyond it.
bool waitUntil(const std::function<bool()> &condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        waitFor(20);
    }
    return true;
}

// Runs a helper to its end, at most 10 seconds, and returns its trimmed standard output; a helper
// that cannot start gives an empty result. With both pointers set, finishedAt receives the
// milliseconds on the caller's clock, which the caller must already have started.
QByteArray run(
    const QString &program, const QStringList &arguments, QElapsedTimer *clock = nullptr, double *finishedAt = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    if (clock && finishedAt)
        *finishedAt = clock->nsecsElapsed() / 1e6;
    return process.readAllStandardOutput().trimmed();
}

// Stores the key through the system keyring and blocks until the job reports back. main() stops on
// false, because without a key the program would not open on the library window the bench waits
// for.
bool saveKey()
{
    QKeychain::WritePasswordJob job(keychainService);
    // The job lives on the stack; QtKeychain jobs delete themselves when finished unless told
    // otherwise, which would free this object a second time.
    job.setAutoDelete(false);
    job.setKey(keychainAccount);
    job.setTextData(QStringLiteral("sk-bench"));
    QEventLoop loop;
    // Connected before start(), so the finished signal cannot be missed; the loop below ends on
    // success and on error alike.
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    if (job.error() != QKeychain::NoError)
        std::fprintf(stderr, "bench_program: the key was not stored: %s\n", qPrintable(job.errorString()));
    return job.error() == QKeychain::NoError;
}

// Lines of /proc/<pid>/status, in MB.
QMap<QByteArray, double> statusMegabytes(qint64 pid)
{
    // A process that is gone leaves the map empty, and the callers then see the default they pass
    // to value().
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    QMap<QByteArray, double> values;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            // "VmRSS:    20480 kB" becomes the key VmRSS with 20480 / 1024 = 20.0. Lines without
            // the kB ending, such as the name or the state, are skipped.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.endsWith(" kB"))
                values.insert(line.left(colon), line.mid(colon + 1).trimmed().split(' ').value(0).toDouble() / 1024.0);
        }
    }
    return values;
}

// VmRSS and VmHWM of a process, in MB.
std::pair<double, double> residentAndPeak(qint64 pid)
{
    // Both figures come from one read of the file, so they describe the same moment.
    const QMap<QByteArray, double> values = statusMegabytes(pid);
    return {values.value("VmRSS", -1), values.value("VmHWM", -1)};
}

// Full paths of the libraries a process has mapped. One library usually appears in several lines,
// for its code and its data segments; the set counts it once. An unreadable maps file gives an
// empty set.
QSet<QString> sharedObjects(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QSet<QString> objects;
    if (!maps.open(QIODevice::ReadOnly))
        return objects;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        // The path is the last column of a maps line, so everything from the first slash belongs
        // to it, spaces included.
        const QString path = QString::fromUtf8(line.mid(slash));
        const QString name = path.section(u'/', -1);
        // Both spellings count: "libfoo.so" by its ending, "libfoo.so.6" by the ".so." inside.
        // Testing the file name rather than the path keeps a folder called "x.so.d" from matching.
        if (name.endsWith(u".so") || name.contains(u".so."))
            objects.insert(path);
    }
    return objects;
}

// Sums resident kB per mapped name from smaps and the whole sum into total, which is set to 0 even
// when the file cannot be read. Mappings that share a name, such as the segments of one library,
// are added together.
QMap<QString, long> residentByMapping(qint64 pid, long *total)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    QMap<QString, long> byName;
    *total = 0;
    if (!smaps.open(QIODevice::ReadOnly))
        return byName;
    QString current;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // A mapping's header starts with a hexadecimal address range like "7f00-7f10". The first
        // digit alone would not do: the field "Anonymous:" also begins with a hexadecimal letter,
        // but has no dash.
        if (std::isxdigit(static_cast<unsigned char>(line.at(0))) && line.contains('-') && !line.startsWith("Rss:")) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Five columns (range, permissions, offset, device, inode) precede the name, so a
            // sixth field means there is one. Joining from index 5 restores a path that contains
            // spaces.
            current = fields.size() >= 6 ? QString::fromUtf8(fields.mid(5).join(' ')) : QStringLiteral("[anonymous]");
            continue;
        }
        // Belongs to the header read last, whose name is still in current; the figures that follow
        // a header carry no name of their own.
        if (line.startsWith("Rss:")) {
            const long kib = line.mid(4).trimmed().split(' ').value(0).toLong();
            byName[current] += kib;
            *total += kib;
        }
    }
    return byName;
}

// Prints the mappings in descending order of resident size, to show where the memory goes.
// BENCH_MAPPINGS sets how many; unset, zero, negative or non-numeric values fall back to 18.
void printLargestMappings(qint64 pid)
{
    long total = 0;
    const QMap<QString, long> byName = residentByMapping(pid, &total);
    QList<std::pair<long, QString>> sorted;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        sorted.append({it.value(), it.key()});
    // The map iterates by name, so the pairs need their own order by size, largest first.
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    const int shown
        = qEnvironmentVariableIntValue("BENCH_MAPPINGS") > 0 ? qEnvironmentVariableIntValue("BENCH_MAPPINGS") : 18;
    std::printf("  largest resident mappings (of %.1f MB):\n", total / 1024.0);
    for (qsizetype i = 0; i < std::min<qsizetype>(shown, sorted.size()); ++i)
        std::printf("    %7.1f MB  %s\n", sorted[i].first / 1024.0, qPrintable(sorted[i].second));
}

// The X server as the bench sees it: maps and unmaps of top-level windows.
class Display
{
public:
    // Connects to the server named by DISPLAY and subscribes to the root window. xcb_connect()
    // returns a connection object even on failure, so the error state is tested here and again by
    // isOpen(), which callers must check before use.
    Display()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        // Substructure events on the root report maps and unmaps of its direct children, whichever
        // client owns them. That lets the bench see the program's windows from outside.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        m_protocols = atom("WM_PROTOCOLS");
        m_deleteWindow = atom("WM_DELETE_WINDOW");
        // xcb buffers requests; the flush makes sure the subscription is sent before a program is
        // started.
        xcb_flush(m_connection);
    }
    ~Display() { xcb_disconnect(m_connection); }
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    // False when the connection failed at the start and also once it has broken later.
    bool isOpen() const { return !xcb_connection_has_error(m_connection); }

    // Drops what happened so far.
    void discardEvents()
    {
        // xcb hands over each event as malloc'ed memory that the caller must free. Called before a
        // measurement, so that an old map event of the same size is not taken for the new window.
        while (auto *event = xcb_poll_for_event(m_connection))
            std::free(event);
    }

    // Milliseconds on the clock when a window of this size is mapped; -1 past the limit.
    double waitForMap(QSize size, const QElapsedTimer &clock, int limit, xcb_window_t *window = nullptr)
    {
        // The limit counts from this call, while the returned time is on the caller's clock: with
        // 30 ms already elapsed and a limit of 20000, the wait ends at 20030.
        const qint64 deadline = clock.elapsed() + limit;
        while (clock.elapsed() < deadline) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
                xcb_poll_for_event(m_connection), &std::free);
            // No event waiting: Qt gets a turn, so the child processes are still served while this
            // loop polls. A broken connection yields no events either, and the deadline then ends
            // the loop.
            if (!event) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                continue;
            }
            // The top bit of response_type marks events sent by another client with SendEvent;
            // masking it leaves the plain event type.
            if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
                continue;
            // Taken before the geometry request, so the round trip to the server is not part of
            // the measured time.
            const double at = clock.nsecsElapsed() / 1e6;
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event.get());
            // Menus, tooltips and similar popups set override_redirect and are not the window
            // being timed.
            if (map->override_redirect)
                continue;
            // The map event carries no size, so the server is asked. The reply is null if the
            // window has already gone, and the search goes on.
            std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
                xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, map->window), nullptr), &std::free);
            if (qEnvironmentVariableIsSet("BENCH_VERBOSE") && geometry)
                std::printf("  mapped %ux%u at %.0f ms\n", geometry->width, geometry->height, at);
            if (geometry && geometry->width == size.width() && geometry->height == size.height()) {
                if (window)
                    *window = map->window;
                return at;
            }
        }
        return -1;
    }

    // Waits until this window disappears, by unmapping or by destruction, since the server unmaps
    // a mapped window before destroying it. Other events read meanwhile are dropped, so a map that
    // happens during this wait is not seen later.
    bool waitForUnmap(xcb_window_t window, int limit)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < limit) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
                xcb_poll_for_event(m_connection), &std::free);
            if (!event) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                continue;
            }
            if ((event->response_type & 0x7f) == XCB_UNMAP_NOTIFY
                && reinterpret_cast<xcb_unmap_notify_event_t *>(event.get())->window == window)
                return true;
        }
        return false;
    }

    // What a window manager's close button sends.
    void close(xcb_window_t window)
    {
        // A WM_PROTOCOLS client message asks the window to close itself, as opposed to destroying
        // it from outside, so the program goes through its ordinary close handling.
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = m_protocols;
        message.data.data32[0] = m_deleteWindow;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the message to the client that created the
        // window, which is where the program listens for it.
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        xcb_flush(m_connection);
    }

private:
    // Asks the server for the number of an atom, creating it if it does not exist yet. This is a
    // blocking round trip; a failed one gives XCB_ATOM_NONE.
    xcb_atom_t atom(const char *name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // Owned: opened in the constructor and closed in the destructor, which is why the class is not
    // copyable.
    xcb_connection_t *m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_deleteWindow = XCB_ATOM_NONE;
};

// The program's whole log, or an empty string while there is none. Callers note its length in
// characters before an action and look at the text beyond it afterwards, so lines of earlier runs
// do not count.
QString logText()
{
    QFile log(QDir::tempPath() + QStringLiteral("/kelvark.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Measurements of one start. -1 stands for a figure that was not obtained.
struct StartFigures {
    double startMilliseconds = -1;
    double residentMB = -1;
    double peakMB = -1;
    // The resident memory's parts: the program's own (heap, script heap, stacks) and the
    // pages of files it maps (libraries, fonts), which the system's file cache holds anyway.
    double anonymousMB = -1;
    double fileMB = -1;
    qsizetype sharedObjects = -1;
};

// One running instance of the program, tied to the object's lifetime: start() or
// backgroundResidentMB() launches it, and the destructor stops it and waits for its end, so that
// the next start does not meet the previous instance.
class Program
{
public:
    explicit Program(const QString &binary)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A platform set for the bench itself, such as offscreen, would be inherited and leave no
        // X window for Display to see.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_process.setProcessEnvironment(environment);
        // The program's error output goes straight to the bench's own, so its messages are visible
        // during a run.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_binary = binary;
    }
    ~Program()
    {
        // First a polite request to end, so the program can shut down in order; after five seconds
        // it is killed, and the second wait collects it.
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    StartFigures start(Display &display, bool printMappings)
    {
        StartFigures figures;
        // Events of the previous run are dropped before the clock starts; a leftover map of a
        // library-sized window would otherwise end the wait at once.
        display.discardEvents();
        QElapsedTimer sinceStart;
        // Started before the process, so creating and loading it is part of the start time.
        sinceStart.start();
        m_process.start(m_binary, {});
        if (!m_process.waitForStarted())
            return figures;
        // Up to 20 seconds. When no window of that size appears this stays -1, and the memory
        // figures are still read afterwards.
        figures.startMilliseconds = display.waitForMap(libraryWindowSize, sinceStart, 20000, &m_library);
        waitFor(idleMilliseconds);
        // One read serves all four memory figures, so the anonymous and file parts belong to the
        // same moment as the total.
        const QMap<QByteArray, double> status = statusMegabytes(m_process.processId());
        figures.residentMB = status.value("VmRSS", -1);
        figures.peakMB = status.value("VmHWM", -1);
        figures.anonymousMB = status.value("RssAnon", -1);
        // Shared memory, which includes buffers shared with the X server, is counted with the
        // files; a missing RssShmem line adds nothing.
        figures.fileMB = status.value("RssFile", -1) + status.value("RssShmem", 0);
        const QSet<QString> objects = sharedObjects(m_process.processId());
        figures.sharedObjects = objects.size();
        // Comes after the figures are taken, so collecting and printing the details does not
        // affect them. BENCH_VERBOSE adds the sorted list of libraries.
        if (printMappings) {
            printLargestMappings(m_process.processId());
            if (qEnvironmentVariableIsSet("BENCH_VERBOSE")) {
                QStringList sorted(objects.cbegin(), objects.cend());
                sorted.sort();
                for (const QString &object : sorted)
                    std::printf("    %s\n", qPrintable(object));
            }
        }
        return figures;
    }

    // Started as the login entry starts it, in the tray without a window: resident memory
    // once it idles there.
    double backgroundResidentMB()
    {
        // With no window to wait for, the log is the sign that the start is over. The length noted
        // here keeps a "start settled" line from an earlier run from matching.
        const qsizetype logBefore = logText().size();
        m_process.start(m_binary, {QStringLiteral("--autostart")});
        if (!m_process.waitForStarted()
            || !waitUntil([&] { return logText().mid(logBefore).contains(QStringLiteral("start settled")); }, 20000))
            return -1;
        waitFor(idleMilliseconds);
        return statusMegabytes(m_process.processId()).value("VmRSS", -1);
    }

    qint64 pid() const { return m_process.processId(); }

private:
    QString m_binary;
    QProcess m_process;
    xcb_window_t m_library = XCB_WINDOW_NONE;
};

// Time of xdotool's own start before it sends anything: what a key press costs before the
// X server has it.
double xdotoolStartMilliseconds()
{
    // Five presses of shift alone, which is not the hot key and starts no lookup. The clock covers
    // the helper's whole run, until its end has been seen, and the median is the third of the five
    // values.
    QList<double> durations;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        double finished = 0;
        run(QStringLiteral("xdotool"),
            {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("0"), QStringLiteral("shift")}, &clock,
            &finished);
        durations.append(finished);
    }
    return median(durations);
}

// Result of one hot key press: the time until the window was mapped, or -1 if the lookup did not
// go as expected, and the selection method the log names.
struct LookupRound {
    double fromKeyMilliseconds = -1;
    QString method;
};

// One hot key with the selection set up by prepare(): until the lookup window is mapped,
// then the window closed again as a window manager would.
LookupRound lookupOnce(Display &display, const QString &expectedMethod)
{
    LookupRound round;
    // Both the log length and the event queue are settled before the key is sent, so that what is
    // found later belongs to this round.
    const qsizetype logBefore = logText().size();
    display.discardEvents();
    QElapsedTimer clock;
    clock.start();
    QProcess key;
    // Started without waiting for it, because the lookup window may be mapped before xdotool has
    // exited. Its start-up time is inside the measured value and is taken off in main().
    key.start(QStringLiteral("xdotool"),
        {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("0"), QStringLiteral("ctrl+alt+e")});
    xcb_window_t lookup = XCB_WINDOW_NONE;
    round.fromKeyMilliseconds = display.waitForMap(lookupWindowSize, clock, 10000, &lookup);
    key.waitForFinished(5000);
    // The window can appear before the log line is written, and the checks below need that line.
    waitUntil([&] { return logText().mid(logBefore).contains(QStringLiteral("lookup cache=")); }, 5000);
    const QString log = logText().mid(logBefore);
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        std::printf("  %.1f ms after the key:\n%s", round.fromKeyMilliseconds, qPrintable(log));
    const qsizetype method = log.indexOf(QStringLiteral("selection method="));
    // The searched text is 17 characters long, so "selection method=primary ..." leaves "primary",
    // cut at the next space.
    round.method = method < 0 ? QStringLiteral("none") : log.mid(method + 17).section(u' ', 0, 0);
    // A time counts only for a library hit read through the expected path. A lookup that took
    // another way would measure something else, so it is reported and marked -1.
    if (!log.contains(QStringLiteral("lookup cache=library")) || round.method != expectedMethod) {
        std::printf("  not a library hit by %s: %s\n", qPrintable(expectedMethod), qPrintable(log.trimmed()));
        round.fromKeyMilliseconds = -1;
    }
    // Closed even when the round was rejected, so that the next round maps the window anew.
    if (lookup != XCB_WINDOW_NONE) {
        display.close(lookup);
        display.waitForUnmap(lookup, 5000);
    }
    // The program drops a trigger that comes sooner than this after the last one.
    waitFor(600);
    return round;
}

// The PRIMARY path: a word held by xclip, as by a program without accessibility.
QList<double> primaryRounds(Display &display, const QStringList &words, int rounds)
{
    // Runs one round more than asked: with 5 rounds i goes from 0 to 5, and round 0 is printed but
    // left out of the list. The words are reused in turn, so the list must not be empty; main()
    // checks that.
    QList<double> times;
    for (int i = 0; i <= rounds; ++i) {
        QProcess owner;
        // -quiet keeps xclip in the foreground, so this process object is the selection's owner
        // and killing it gives the selection up again.
        owner.start(QStringLiteral("xclip"),
            {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-i")});
        owner.write(words[i % words.size()].toUtf8());
        // xclip reads its input to the end before it offers the selection; closing the channel
        // gives it that end.
        owner.closeWriteChannel();
        const QString word = words[i % words.size()];
        // Reads the selection back until it is the expected word. Pressing the hot key earlier
        // could look up the previous round's word.
        if (!waitUntil(
                [&] {
                    return QString::fromUtf8(run(QStringLiteral("xclip"),
                               {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")}))
                        == word;
                },
                5000)) {
            std::printf("  xclip did not take the primary selection\n");
            return {};
        }
        const LookupRound round = lookupOnce(display, QStringLiteral("primary"));
        owner.kill();
        owner.waitForFinished(2000);
        // The first round also builds what the first lookup needs; it is shown apart.
        if (i == 0)
            std::printf("  primary path, first lookup: %.1f ms\n", round.fromKeyMilliseconds);
        else
            times.append(round.fromKeyMilliseconds);
    }
    return times;
}

// The accessibility path: a line selected in a GTK editor that speaks AT-SPI.
QList<double> accessibilityRounds(Display &display, const QStringList &words, int rounds)
{
    // The session bus starts the accessibility bus on first request.
    run(QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
            QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus.GetAddress")});
    // Removes itself with the word file when the function returns; the editor is declared later
    // and therefore goes first.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("words.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // One word per line, so that selecting line n in the editor selects word n. Closing the file
    // flushes it before zenity reads it.
    file.write(words.join(u'\n').toUtf8() + '\n');
    file.close();
    QProcess editor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GTK_THEME"), QStringLiteral("Adwaita"));
    // GTK's accessibility bridge is switched off by the value 1; setting 0 overrides one inherited
    // from the environment.
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
    editor.setProcessEnvironment(environment);
    editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    editor.start(QStringLiteral("zenity"),
        {QStringLiteral("--text-info"), QStringLiteral("--editable"), QStringLiteral("--title=BenchWords"),
            QStringLiteral("--filename=") + path, QStringLiteral("--width=500"), QStringLiteral("--height=300")});
    // --sync makes xdotool wait until a window with exactly this title is visible, and run() gives
    // up after 10 seconds, which leaves the id empty. If several match, the first line is used.
    const QString window = QString::fromLatin1(run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^BenchWords$")})
                                                   .split('\n')
                                                   .value(0));
    QList<double> times;
    if (window.isEmpty()) {
        std::printf("  zenity did not open\n");
        return times;
    }
    // A click inside the text area puts the keyboard focus there; the key presses of the rounds
    // below depend on it.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("60"), QStringLiteral("40"),
            QStringLiteral("click"), QStringLiteral("1")});
    for (int i = 0; i <= rounds; ++i) {
        // Moves to the top, down to the wanted line, then selects to its end: for i = 2 two Down
        // presses reach the third word. Starting from the top makes each round independent of
        // where the caret was left.
        QStringList keys {
            QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("ctrl+Home")};
        for (int line = 0; line < i % words.size(); ++line)
            keys.append(QStringLiteral("Down"));
        keys.append(QStringLiteral("shift+End"));
        // The lookup window of the round before may have taken the focus, so it is given back
        // before the keys are sent.
        run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        run(QStringLiteral("xdotool"), keys);
        // Gives the editor time to handle the keys and publish its selection before the hot key
        // asks for it.
        waitFor(200);
        const LookupRound round = lookupOnce(display, QStringLiteral("accessibility"));
        if (i == 0)
            std::printf("  accessibility path, first lookup: %.1f ms\n", round.fromKeyMilliseconds);
        else
            times.append(round.fromKeyMilliseconds);
    }
    editor.kill();
    editor.waitForFinished(5000);
    return times;
}

// 10000 becomes "10k"; 1500 stays "1500", since it is no whole thousand, and 0 stays "0".
QString sizeName(int cards)
{
    return cards % 1000 == 0 && cards > 0 ? QStringLiteral("%1k").arg(cards / 1000) : QString::number(cards);
}

} // namespace

int main(int argc, char *argv[])
{
    // Must exist before the first event loop or child process below.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvark"));
    QCoreApplication::setApplicationName(QStringLiteral("quillmere-english"));
    const std::optional<Options> parsed = parseOptions(QCoreApplication::arguments());
    if (!parsed) {
        std::fprintf(
            stderr, "usage: bench_program [--cards 1k|10k|100k|<n>] [--runs n] [--rounds n] [--program <binary>]\n");
        // Distinct from 1, which stands for a failed setup or a missed budget.
        return 2;
    }
    const Options options = *parsed;

    // The cards go into the real data folder of whatever home the bench runs under, which is why
    // it needs a private one. They must be in place before the first start.
    const QString dataFolder
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kelvark");
    QDir().mkpath(dataFolder);
    const QList<VocabularyCard> cards = test::realisticCards(options.cards);
    CardFileStorage(dataFolder).save(cards);
    // Size on disk, later set against the peak memory.
    const double fileMB = double(QFileInfo(CardFileStorage(dataFolder).filePath()).size()) / (1024.0 * 1024.0);
    QStringList words;
    for (const VocabularyCard &card : cards) {
        // Deleted cards are passed over, since the lookups have to hit the library. Up to eight
        // words are enough, as the rounds repeat them.
        if (!card.deletedAt && words.size() < 8)
            words.append(card.headword);
    }
    if (!saveKey())
        return 1;

    // One connection for all starts and lookups, opened before any program runs so that no map
    // event is missed.
    Display display;
    if (!display.isOpen()) {
        std::fprintf(stderr, "bench_program: no X server\n");
        return 1;
    }

    // Before the window starts: the last of those stays running for the lookups.
    QList<double> background;
    for (int run = 0; run < options.runs; ++run) {
        // The temporary ends with this statement, so the tray instance has been stopped before its
        // figure is printed.
        const double resident = Program(options.program).backgroundResidentMB();
        std::printf("background run %d: idle resident %.1f MB\n", run + 1, resident);
        std::fflush(stdout);
        background.append(resident);
    }

    QList<double> starts;
    QList<double> memory;
    QList<double> anonymous;
    QList<double> files;
    QList<double> peaks;
    QList<double> objects;
    std::unique_ptr<Program> kept;
    for (int run = 0; run < options.runs; ++run) {
        // Destroyed at the end of the pass unless moved into kept, so one instance has stopped
        // before the next starts.
        auto program = std::make_unique<Program>(options.program);
        // The mappings are printed for the first and the last run; with a single run that is the
        // same one.
        const StartFigures figures = program->start(display, run == 0 || run == options.runs - 1);
        std::printf("run %d: start to library window %.0f ms, idle resident %.1f MB, peak %.1f MB, "
                    "%lld shared objects\n",
            run + 1, figures.startMilliseconds, figures.residentMB, figures.peakMB,
            static_cast<long long>(figures.sharedObjects));
        std::fflush(stdout);
        starts.append(figures.startMilliseconds);
        memory.append(figures.residentMB);
        anonymous.append(figures.anonymousMB);
        files.append(figures.fileMB);
        peaks.append(figures.peakMB);
        objects.append(double(figures.sharedObjects));
        // The last one stays for the lookups.
        if (run == options.runs - 1)
            kept = std::move(program);
    }

    QList<double> primary;
    QList<double> accessibility;
    // Measured on the same machine state as the lookups, with the kept program already running.
    const double keyStart = xdotoolStartMilliseconds();
    if (!words.isEmpty()) {
        primary = primaryRounds(display, words, options.rounds);
        accessibility = accessibilityRounds(display, words, options.rounds);
    }
    const auto lessKeyStart = [keyStart](QList<double> times) {
        // A failed round (-1) would sort as the fastest, so it becomes a huge time. With 5 ms for
        // the key, {20, -1, 22} turns into {15, 1e9, 17} and the median is 17. Differences below
        // zero are raised to 0.
        for (double &time : times)
            time = time < 0 ? 1e9 : std::max(0.0, time - keyStart);
        return median(times);
    };
    // Read while the program still runs; the reset below ends it, and its /proc entries go with
    // it.
    const double residentAfterLookups = kept ? residentAndPeak(kept->pid()).first : -1;
    const qsizetype objectsAfterLookups = kept ? sharedObjects(kept->pid()).size() : -1;
    kept.reset();

    bench::BudgetReport report(QStringLiteral("The program, %1 realistic cards (%2 starts, %3 lookups per path)")
                                   .arg(sizeName(options.cards))
                                   .arg(options.runs)
                                   .arg(options.rounds));
    // Figures added with a budget decide the exit status; those without one are shown for
    // information.
    report.add(QStringLiteral("start to library window (median)"), median(starts), QStringLiteral("ms"),
        startBudget(options.cards));
    report.add(QStringLiteral("idle resident memory, library window open (median)"), median(memory),
        QStringLiteral("MB"), memoryBudget(options.cards));
    report.add(QStringLiteral("  of it, anonymous: heap, stacks (median)"), median(anonymous), QStringLiteral("MB"));
    report.add(QStringLiteral("  of it, files and X buffers (median)"), median(files), QStringLiteral("MB"));
    report.add(QStringLiteral("idle resident memory in the tray, no window (median)"), median(background),
        QStringLiteral("MB"), memoryBudget(options.cards));
    report.add(QStringLiteral("peak resident memory while starting (median)"), median(peaks), QStringLiteral("MB"));
    // Beside the size of what was read; a small library's peak is mostly the program itself.
    if (options.cards > 0)
        report.add(QStringLiteral("the same, times the library file (%1 MB)").arg(fileMB, 0, 'f', 1),
            median(peaks) / fileMB, QStringLiteral("x"), options.cards >= 100000 ? 2.5 : -1);
    report.add(QStringLiteral("shared objects mapped at idle (median)"), median(objects), QStringLiteral("files"));
    // Without words, as with an empty library, no lookup was made, so these rows are left out.
    if (!words.isEmpty()) {
        report.add(QStringLiteral("hot key to lookup window, accessibility path (median)"), lessKeyStart(accessibility),
            QStringLiteral("ms"), 30);
        report.add(QStringLiteral("hot key to lookup window, primary path (median)"), lessKeyStart(primary),
            QStringLiteral("ms"), 30);
        report.add(QStringLiteral("resident memory after the lookups"), residentAfterLookups, QStringLiteral("MB"));
        report.add(QStringLiteral("shared objects mapped after the lookups"), double(objectsAfterLookups),
            QStringLiteral("files"));
        report.note(
            QStringLiteral("lookup times count from the key press: xdotool's own start (%1 ms, measured) is "
                           "taken off; the primary selection is read after the accessibility one (and its retry 60 ms "
                           "later, when the focused program may still answer)")
                .arg(keyStart, 0, 'f', 1));
    }
    report.note(QStringLiteral("start to library window includes the program's 200 ms startup delay"));
    // Prints the table and passes on its status: 1 when a budget is exceeded by more than half,
    // otherwise 0.
    return report.print();
}
