#include "X11SelectionPlatform.h"

#include "async/Sleep.h"
#include "capture/x11/TerminalWindows.h"
#include "capture/x11/X11SelectionClient.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <xcb/xcb.h>

namespace kelvark {

namespace {

// How long a selection holder may take to answer. A busy program answers within a few
// milliseconds; one that is hung would otherwise hold the lookup for good.
constexpr int primaryLimitMs = 150;
constexpr int snapshotLimitMs = 300;
constexpr int copiedTextLimitMs = 60;

template<typename Work> auto onWorker(Work work) -> QCoro::Task<decltype(work(std::declval<X11SelectionClient &>()))>
{
    using Result = decltype(work(std::declval<X11SelectionClient &>()));
    QFuture<Result> future = QtConcurrent::run([work]() -> Result {
        X11SelectionClient client;
        if (!client.isOpen())
            return Result {};
        return work(client);
    });
    co_return co_await future;
}

// X11 target names to the formats Qt serves them under. Qt answers UTF8_STRING, STRING
// and TEXT from one text/plain entry (filled from UTF8_STRING where there is one, the
// target asked most); every other target keeps its own name and bytes.
QMimeData *mimeDataFor(const ClipboardSnapshot &snapshot)
{
    auto *mime = new QMimeData;
    QByteArray utf8;
    QByteArray fallback;
    for (const auto &[target, data] : snapshot.formats) {
        if (target == "UTF8_STRING")
            utf8 = data;
        else if (target == "STRING" || target == "TEXT")
            fallback = fallback.isNull() ? QString::fromLatin1(data).toUtf8() : fallback;
        else if (target == "text/plain")
            fallback = data;
        else if (target != "COMPOUND_TEXT")
            mime->setData(QString::fromLatin1(target), data);
    }
    if (!utf8.isNull())
        mime->setData(QStringLiteral("text/plain"), utf8);
    else if (!fallback.isNull())
        mime->setData(QStringLiteral("text/plain"), fallback);
    return mime;
}

} // namespace

QCoro::Task<std::optional<PrimarySelection>> X11SelectionPlatform::readPrimarySelection()
{
    co_return co_await onWorker([](X11SelectionClient &client) -> std::optional<PrimarySelection> {
        const QDeadlineTimer deadline(primaryLimitMs);
        const SelectionOwnership ownership = client.ownership(XCB_ATOM_PRIMARY, deadline);
        if (ownership.owner == 0)
            return std::nullopt;
        const auto text = client.text(XCB_ATOM_PRIMARY, deadline);
        if (!text)
            return std::nullopt;
        return PrimarySelection {*text, ownership, client.belongsToFocusedProgram(ownership.owner),
            client.belongsToWindowManager(ownership.owner)};
    });
}

QCoro::Task<bool> X11SelectionPlatform::focusedWindowAcceptsCopy()
{
    co_return co_await onWorker([](X11SelectionClient &client) -> bool {
        const auto wmClass = client.focusedWindowClass();
        return wmClass && !isTerminalEmulator(wmClass->first, wmClass->second);
    });
}

QCoro::Task<bool> X11SelectionPlatform::x11WindowHasFocus()
{
    co_return co_await onWorker([](X11SelectionClient &client) -> bool { return client.hasFocusedWindow(); });
}

QCoro::Task<std::optional<qint64>> X11SelectionPlatform::focusedProgramId()
{
    co_return co_await onWorker([](X11SelectionClient &client) { return client.focusedProgramId(); });
}

QCoro::Task<bool> X11SelectionPlatform::anyWindowFocused()
{
    co_return co_await onWorker([](X11SelectionClient &client) -> bool { return client.anyWindowFocused(); });
}

QCoro::Task<std::optional<ClipboardSnapshot>> X11SelectionPlatform::snapshotClipboard()
{
    co_return co_await onWorker([](X11SelectionClient &client) -> std::optional<ClipboardSnapshot> {
        return client.snapshot(client.atom("CLIPBOARD"), QDeadlineTimer(snapshotLimitMs));
    });
}

QCoro::Task<SelectionOwnership> X11SelectionPlatform::clearClipboard(ClipboardSnapshot before)
{
    const bool cleared
        = co_await onWorker([](X11SelectionClient &client) -> bool { return client.clear(client.atom("CLIPBOARD")); });
    // Not cleared (the holder's time is ahead of ours): a copy must then change the holder.
    co_return cleared ? SelectionOwnership {} : before.ownership;
}

QCoro::Task<bool> X11SelectionPlatform::postCopyShortcut()
{
    co_return co_await onWorker([](X11SelectionClient &client) -> bool { return client.postCopyShortcut(); });
}

QCoro::Task<std::optional<QString>> X11SelectionPlatform::copiedText(SelectionOwnership since)
{
    co_return co_await onWorker([since](X11SelectionClient &client) -> std::optional<QString> {
        const std::uint32_t clipboard = client.atom("CLIPBOARD");
        const QDeadlineTimer deadline(copiedTextLimitMs);
        const SelectionOwnership now = client.ownership(clipboard, deadline);
        if (now.owner == 0 || now == since)
            return std::nullopt;
        return client.text(clipboard, deadline);
    });
}

QCoro::Task<> X11SelectionPlatform::restoreClipboard(ClipboardSnapshot snapshot)
{
    if (snapshot.ownership.owner == 0 && snapshot.formats.isEmpty()) {
        co_await onWorker([](X11SelectionClient &client) -> bool { return client.clear(client.atom("CLIPBOARD")); });
        co_return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Qt stamps its ownership with the last event time it has seen; until it has seen the
    // copy's ownership change, the server refuses the older stamp. Let it catch up.
    // ownsClipboard() goes by Qt's own bookkeeping, which counts a refused claim as held;
    // the data Qt gives back is its own only when the server names it the holder. A
    // clipboard we do not really hold would also never reach a clipboard manager at exit.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QMimeData *restored = mimeDataFor(snapshot);
        clipboard->setMimeData(restored, QClipboard::Clipboard);
        if (clipboard->mimeData(QClipboard::Clipboard) == restored)
            co_return;
        try {
            co_await sleepFor(std::chrono::milliseconds(10 * (attempt + 1)), {});
        } catch (...) { }
    }
}

} // namespace kelvark
