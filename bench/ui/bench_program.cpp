// The real program with a 10,000-card library: start to library window mapped, and the
// resident memory once it idles with that window open (with the largest mappings, to see
// where it goes). Run through bench/ui/run-program-bench.sh, which gives it a private home,
// an X server, a keyring and a sound server. Prints figures; asserts nothing.
#include "Keychain.h"
#include "library/CardFileStorage.h"
#include "support/ResidentMemory.h"

#include "core/library/RealisticCards.h"
#include "support/AwaitTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace kelvark;

namespace {

// Starts the real program several times as a child process, waits on the X server for its library
// window, lets it idle and reads its resident memory. main() first writes the cards and the key
// the program will find, then asks the X server to report mapped windows, and only then begins the
// runs. measureOnce() takes one process from start to exit, and its figures are collected for the
// median and range printed at the end. One X connection serves all runs.
constexpr int runs = 5;
constexpr int idleMilliseconds = 4000;

// A start of -1 means that the program did not start or that no matching window appeared in time.
struct Figures {
    double startMilliseconds = -1;
    double residentMB = -1;
};

// Milliseconds until a top-level window of the library window's size is mapped.
double waitForLibraryWindow(xcb_connection_t *connection, const QElapsedTimer &sinceStart)
{
    // The limit counts from the start of the program, not from the call, and running out of it
    // gives -1.
    while (sinceStart.elapsed() < 20000) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(connection), &std::free);
        if (!event) {
            // xcb_poll_for_event() does not block, so this short turn of the Qt event loop also
            // keeps the QProcess served.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            continue;
        }
        // The top bit only marks an event sent by another client. It is masked off to compare the
        // type alone.
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
            continue;
        const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event.get());
        // Menus, tooltips and similar popups bypass the window manager this way and are not the
        // window sought.
        if (map->override_redirect)
            continue;
        // A map event carries no size, so it takes a round trip to the server. The reply is null
        // if the window has gone by then.
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, map->window), nullptr), &std::free);
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE") && geometry)
            std::printf(
                "  mapped %ux%u at %.0f ms\n", geometry->width, geometry->height, sinceStart.nsecsElapsed() / 1e6);
        // The match is exact, so this size has to follow the size at which the library window
        // opens.
        if (geometry && geometry->width == 900 && geometry->height == 600)
            return sinceStart.nsecsElapsed() / 1e6;
    }
    return -1;
}

// Adds up the Rss lines of smaps by mapping name, in KiB, so the several segments of one library
// become one entry. An unreadable file gives an empty map and a total of 0.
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
        // Header lines start with a hexadecimal address range. Attribute names such as
        // AnonHugePages also start with a hexadecimal digit, so the hyphen is needed to tell them
        // apart.
        if (std::isxdigit(static_cast<unsigned char>(line.at(0))) && line.contains('-') && !line.startsWith("Rss:")) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // The fields are range, permissions, offset, device, inode and path. With five there
            // is no path, and joining from the sixth on keeps paths that contain spaces.
            current = fields.size() >= 6 ? QString::fromUtf8(fields.mid(5).join(' ')) : QStringLiteral("[anonymous]");
            continue;
        }
        if (line.startsWith("Rss:")) {
            // For "Rss:   123 kB" this cuts off the label, trims the rest and takes 123.
            const long kib = line.mid(4).trimmed().split(' ').value(0).toLong();
            byName[current] += kib;
            *total += kib;
        }
    }
    return byName;
}

void printLargestMappings(qint64 pid)
{
    long total = 0;
    const QMap<QString, long> byName = residentByMapping(pid, &total);
    QList<std::pair<long, QString>> sorted;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::printf("  largest resident mappings (of %.1f MB):\n", total / 1024.0);
    // Shows 18 mappings unless BENCH_MAPPINGS holds a positive number, and never more than there
    // are.
    for (qsizetype i = 0;
         i < std::min<qsizetype>(
             qEnvironmentVariableIntValue("BENCH_MAPPINGS") > 0 ? qEnvironmentVariableIntValue("BENCH_MAPPINGS") : 18,
             sorted.size());
         ++i)
        std::printf("    %7.1f MB  %s\n", sorted[i].first / 1024.0, qPrintable(sorted[i].second));
}

Figures measureOnce(xcb_connection_t *connection, bool printMappings)
{
    Figures figures;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited value such as offscreen would leave no window on the X server to wait for.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer sinceStart;
    // Started before the process, so creating it is part of the figure.
    sinceStart.start();
    program.start(QStringLiteral(KELVARK_PROGRAM), {});
    if (!program.waitForStarted())
        return figures;
    figures.startMilliseconds = waitForLibraryWindow(connection, sinceStart);

    // An event loop instead of a sleep, so QProcess goes on working while the program idles.
    QEventLoop idle;
    QTimer::singleShot(idleMilliseconds, &idle, &QEventLoop::quit);
    idle.exec();
    // Read while the process still runs, as its /proc entry goes away with it.
    figures.residentMB = bench::residentMegabytes(program.processId());
    if (printMappings)
        printLargestMappings(program.processId());

    program.terminate();
    // The next run must not start beside this instance, so one that ignores the polite request for
    // 5 seconds is killed.
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvark"));
    QCoreApplication::setApplicationName(QStringLiteral("quillmere-english"));
    const int cardCount
        = qEnvironmentVariableIntValue("BENCH_CARDS") > 0 ? qEnvironmentVariableIntValue("BENCH_CARDS") : 10000;

    // Test mode is not switched on here, so this is the data folder of whatever home the bench
    // runs in, where the child process looks too.
    const QString dataFolder
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kelvark");
    QDir().mkpath(dataFolder);
    CardFileStorage(dataFolder).save(test::realisticCards(cardCount));
    test::awaitTask(saveKeychainValue(QStringLiteral("sk-bench"), defaultKeychainService, deepSeekKeychainAccount));

    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    // xcb_connect() returns a connection object even when it fails, so the error has to be asked
    // for.
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "bench_program: no X server\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // On the root window this mask reports the mapping of its direct children, the top-level
    // windows of other programs included.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    // Requests are buffered, and polling does not send them. Without the flush the first window
    // could be mapped before the server knows of the interest.
    xcb_flush(connection);

    QList<double> starts;
    QList<double> memory;
    for (int run = 0; run < runs; ++run) {
        const Figures figures = measureOnce(connection, run == 0 || run == runs - 1);
        std::printf("run %d: start to library window %.0f ms, idle resident %.1f MB\n", run + 1,
            figures.startMilliseconds, figures.residentMB);
        std::fflush(stdout);
        starts.append(figures.startMilliseconds);
        memory.append(figures.residentMB);
    }
    // The lists are sorted separately, so the two medians can come from different runs. With 5
    // runs, index 2 is the exact middle.
    std::sort(starts.begin(), starts.end());
    std::sort(memory.begin(), memory.end());
    std::printf("%d cards, %d runs: start to library window median %.0f ms (%.0f–%.0f), idle resident median "
                "%.1f MB (%.1f–%.1f)\n",
        cardCount, runs, starts[runs / 2], starts.first(), starts.last(), memory[runs / 2], memory.first(),
        memory.last());
    xcb_disconnect(connection);
    return 0;
}
