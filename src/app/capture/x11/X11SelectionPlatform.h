#pragma once

#include "capture/SelectionPlatform.h"

namespace kelvark {

// PRIMARY and CLIPBOARD of the X server. Reads run on worker threads with their own
// connection and deadlines; the restored clipboard is served by Qt's own clipboard.
class X11SelectionPlatform : public SelectionPlatform
{
public:
    QCoro::Task<std::optional<PrimarySelection>> readPrimarySelection() override;
    QCoro::Task<bool> focusedWindowAcceptsCopy() override;
    QCoro::Task<std::optional<qint64>> focusedProgramId() override;
    QCoro::Task<bool> anyWindowFocused() override;
    QCoro::Task<std::optional<ClipboardSnapshot>> snapshotClipboard() override;
    QCoro::Task<SelectionOwnership> clearClipboard(ClipboardSnapshot before) override;
    QCoro::Task<bool> postCopyShortcut() override;
    QCoro::Task<std::optional<QString>> copiedText(SelectionOwnership since) override;
    QCoro::Task<> restoreClipboard(ClipboardSnapshot snapshot) override;

    // Whether an X11 window has the keyboard focus (under XWayland, a Wayland window in
    // front leaves none with it).
    QCoro::Task<bool> x11WindowHasFocus();
};

} // namespace kelvark
