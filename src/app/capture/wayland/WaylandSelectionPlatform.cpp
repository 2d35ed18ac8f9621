/*
 * Answers selection and clipboard requests by asking the X11 platform first and, for the primary
 * selection alone, running a paste program when no X11 window has the focus. That program runs on
 * a worker thread, so the coroutine waits without blocking its caller, and its failure counts as
 * no text rather than as an error. The clipboard methods hand their arguments straight to the X11
 * object, so snapshots and ownership values stay in its terms.
 */
#include "WaylandSelectionPlatform.h"

#include "support/DiagnosticLog.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace kelvark {

namespace {

// A compositor answers within milliseconds; a hung holder must not hold the lookup.
constexpr int pasteLimitMs = 250;
// Far above any selection worth looking up.
constexpr qint64 pasteSizeLimit = 1 << 20;

// The explicit waits add up to at most 750 ms (250 to start, 250 to read, 250 after a kill), so
// this belongs on a worker thread. A failed start, a time-out, a crash, a non-zero exit code or
// too much output all give nullopt.
std::optional<QString> runPaste(const QString &program)
{
    QProcess paste;
    paste.setProcessChannelMode(QProcess::SeparateChannels);
    paste.setStandardInputFile(QProcess::nullDevice());
    // "text": the best text type the holder offers.
    paste.start(program,
        {QStringLiteral("--primary"), QStringLiteral("--no-newline"), QStringLiteral("--type"),
            QStringLiteral("text")});
    if (!paste.waitForStarted(pasteLimitMs))
        return std::nullopt;
    QDeadlineTimer deadline(pasteLimitMs);
    QByteArray bytes;
    while (!deadline.hasExpired()) {
        const bool finished = paste.state() == QProcess::NotRunning
            || paste.waitForFinished(int(qMax<qint64>(1, deadline.remainingTime())));
        // Read after the wait, so that output which arrived just before the exit is still
        // collected.
        bytes += paste.readAllStandardOutput();
        if (bytes.size() > pasteSizeLimit)
            break;
        if (finished)
            break;
    }
    // Still running here means that the deadline passed or the size limit ended the loop; partial
    // text is dropped, not returned.
    if (paste.state() != QProcess::NotRunning) {
        paste.kill();
        paste.waitForFinished(pasteLimitMs);
        return std::nullopt;
    }
    // The size is tested again for a program that had already exited: 1048576 bytes pass, one more
    // does not.
    if (paste.exitStatus() != QProcess::NormalExit || paste.exitCode() != 0 || bytes.size() > pasteSizeLimit)
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

} // namespace

WaylandSelectionPlatform::WaylandSelectionPlatform(SessionKind session, DesktopKind desktop, QString pasteProgram)
    : m_session(session)
    , m_desktop(desktop)
    , m_pasteProgram(
          pasteProgram.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("wl-paste")) : std::move(pasteProgram))
{ }

QCoro::Task<std::optional<QString>> WaylandSelectionPlatform::readWaylandPrimary()
{
    // Empty when the constructor was given no path and found none; the search is not repeated
    // later.
    if (m_pasteProgram.isEmpty())
        co_return std::nullopt;
    // The future is a variable of its own: GCC 12 destroys a capturing lambda in a
    // co_await expression twice.
    QFuture<std::optional<QString>> future
        = QtConcurrent::run([program = m_pasteProgram] { return runPaste(program); });
    co_return co_await future;
}

QCoro::Task<std::optional<PrimarySelection>> WaylandSelectionPlatform::readPrimarySelection()
{
    std::optional<PrimarySelection> x11 = co_await m_x11.readPrimarySelection();
    if (x11 && x11->ownerHasFocus)
        co_return x11;
    // Asked separately because an X11 window can have the focus without owning the selection; the
    // X11 answer then stands, even an empty one.
    const bool x11Focused = co_await m_x11.x11WindowHasFocus();
    if (x11Focused)
        co_return x11;
    if (readsWaylandSelectionDirectly(m_session, m_desktop)) {
        const std::optional<QString> wayland = co_await readWaylandPrimary();
        // The Wayland window in front is the one its selection most likely comes from;
        // Wayland does not say which holds it.
        if (wayland && !wayland->trimmed().isEmpty())
            co_return PrimarySelection {*wayland, SelectionOwnership {waylandOwner, 0}, true, false};
    }
    // Both focus flags are false by now, since the returns above took the other cases.
    if (x11)
        x11->ownerHasFocus = primaryOfFrontWindow(m_session, x11Focused, x11->ownerHasFocus, x11->heldByWindowManager);
    co_return x11;
}

QCoro::Task<bool> WaylandSelectionPlatform::focusedWindowAcceptsCopy()
{
    const bool x11Focused = co_await m_x11.x11WindowHasFocus();
    if (!synthesisedCopyReaches(m_session, x11Focused)) {
        diagnosticLog(QStringLiteral("synthesised copy skipped: a Wayland window has the focus"));
        co_return false;
    }
    co_return co_await m_x11.focusedWindowAcceptsCopy();
}

QCoro::Task<std::optional<qint64>> WaylandSelectionPlatform::focusedProgramId()
{
    co_return co_await m_x11.focusedProgramId();
}

QCoro::Task<std::optional<ClipboardSnapshot>> WaylandSelectionPlatform::snapshotClipboard()
{
    co_return co_await m_x11.snapshotClipboard();
}

QCoro::Task<SelectionOwnership> WaylandSelectionPlatform::clearClipboard(ClipboardSnapshot before)
{
    co_return co_await m_x11.clearClipboard(before);
}

QCoro::Task<bool> WaylandSelectionPlatform::postCopyShortcut()
{
    co_return co_await m_x11.postCopyShortcut();
}

QCoro::Task<std::optional<QString>> WaylandSelectionPlatform::copiedText(SelectionOwnership since)
{
    co_return co_await m_x11.copiedText(since);
}

QCoro::Task<> WaylandSelectionPlatform::restoreClipboard(ClipboardSnapshot snapshot)
{
    co_await m_x11.restoreClipboard(snapshot);
}

} // namespace kelvark
