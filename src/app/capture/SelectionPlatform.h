#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace kelvark {

// Who holds a selection and since when; a new copy or a new selection changes it.
struct SelectionOwnership {
    std::uint32_t owner = 0; // 0: nobody holds it
    std::uint32_t timestamp = 0; // 0: the holder does not say
    friend bool operator==(const SelectionOwnership &, const SelectionOwnership &) = default;
};

struct PrimarySelection {
    QString text;
    SelectionOwnership ownership;
    // Held by the program whose window has the keyboard focus.
    bool ownerHasFocus = false;
    // Held by the window manager itself: under XWayland, the compositor's copy of a
    // Wayland program's selection.
    bool heldByWindowManager = false;
};

// Every format the clipboard held, as the window system's target names and their bytes.
struct ClipboardSnapshot {
    SelectionOwnership ownership;
    QList<QPair<QByteArray, QByteArray>> formats;
};

// What the selected-text reader needs of the window system beyond accessibility: the
// primary selection, and the clipboard with a synthesised copy. Every call is bounded by
// short time limits, so a program that never answers costs little; none blocks the
// main thread.
class SelectionPlatform
{
public:
    virtual ~SelectionPlatform() = default;

    virtual QCoro::Task<std::optional<PrimarySelection>> readPrimarySelection() = 0;
    // False when a synthesised copy must not go to the focused window (a terminal, where
    // Ctrl+C interrupts the running program) or there is no focused window.
    virtual QCoro::Task<bool> focusedWindowAcceptsCopy() = 0;
    // The process id of the program whose window has the keyboard focus, where it says.
    virtual QCoro::Task<std::optional<qint64>> focusedProgramId() = 0;
    // False when no window has the keyboard focus (nor is the active one); true where that
    // cannot be told.
    virtual QCoro::Task<bool> anyWindowFocused() { co_return true; }
    // Nothing when the holder does not answer in time: then the clipboard cannot be put
    // back, and must not be touched.
    virtual QCoro::Task<std::optional<ClipboardSnapshot>> snapshotClipboard() = 0;
    // Empties the clipboard; returns the ownership a fresh copy will differ from.
    virtual QCoro::Task<SelectionOwnership> clearClipboard(ClipboardSnapshot before) = 0;
    virtual QCoro::Task<bool> postCopyShortcut() = 0;
    // The clipboard's text once someone other than `since` holds it; else nothing.
    virtual QCoro::Task<std::optional<QString>> copiedText(SelectionOwnership since) = 0;
    virtual QCoro::Task<> restoreClipboard(ClipboardSnapshot snapshot) = 0;
};

} // namespace kelvark
