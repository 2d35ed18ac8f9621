#pragma once

#include "capture/SelectionPlatform.h"
#include "capture/x11/X11SelectionPlatform.h"
#include "session/SessionKind.h"

#include <QString>

#include <memory>

namespace kelvark {

// The selections of a Wayland session, for a program whose windows run through XWayland.
// The compositor hands its clipboard to X11 programs; its primary selection too on GNOME,
// but wlroots compositors and KWin only while an X11 window has the focus. So where the
// compositor offers its data-control protocol (read through wl-paste), the Wayland primary
// selection is read directly when no X11 window holds the focus. A synthesised Ctrl+C
// reaches X11 windows only, so it is sent to nothing else.
class WaylandSelectionPlatform : public SelectionPlatform
{
public:
    // The program that reads the Wayland selection; found on PATH when empty.
    WaylandSelectionPlatform(SessionKind session, DesktopKind desktop, QString pasteProgram = {});

    QCoro::Task<std::optional<PrimarySelection>> readPrimarySelection() override;
    QCoro::Task<bool> focusedWindowAcceptsCopy() override;
    QCoro::Task<std::optional<qint64>> focusedProgramId() override;
    QCoro::Task<std::optional<ClipboardSnapshot>> snapshotClipboard() override;
    QCoro::Task<SelectionOwnership> clearClipboard(ClipboardSnapshot before) override;
    QCoro::Task<bool> postCopyShortcut() override;
    QCoro::Task<std::optional<QString>> copiedText(SelectionOwnership since) override;
    QCoro::Task<> restoreClipboard(ClipboardSnapshot snapshot) override;

    // Stands for the Wayland selection's holder, which X11 does not name: never an X11
    // resource id (those leave the top bits clear).
    static constexpr std::uint32_t waylandOwner = 0xFFFFFFFFu;

private:
    QCoro::Task<std::optional<QString>> readWaylandPrimary();

    SessionKind m_session;
    DesktopKind m_desktop;
    QString m_pasteProgram;
    X11SelectionPlatform m_x11;
};

} // namespace kelvark
