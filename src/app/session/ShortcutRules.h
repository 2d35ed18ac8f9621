#pragma once

#include "capture/HotKeyCombination.h"
#include "session/SessionKind.h"

#include <QString>

namespace kelvark::shortcutRules {

// The command a desktop shortcut runs: what the hot key does.
QString lookupCommand();

// GNOME's accelerator form: "<Control><Alt>e".
QString gnomeBinding(HotKeyCombination combination);
// The portal's trigger form (the freedesktop shortcuts format): "CTRL+ALT+e".
QString portalTrigger(HotKeyCombination combination);
// sway: "bindsym Ctrl+Mod1+e exec quillmere-english --lookup".
QString swayLine(HotKeyCombination combination, const QString &command);
// Hyprland: "bind = CTRL ALT, E, exec, quillmere-english --lookup".
QString hyprlandLine(HotKeyCombination combination, const QString &command);

// What to tell the user where the hot key cannot be grabbed: the exact line for the
// desktop's configuration file, or where its settings take a command. Empty for GNOME,
// where a button adds the shortcut (gnomeHint says so).
QString configurationInstructions(DesktopKind desktop, HotKeyCombination combination, const QString &command);

// The library window's and the settings' line for a Wayland session without the portal;
// until the shortcut is there it points at the tray menu, or without a tray at the
// launcher entry's action.
QString desktopShortcutHint(
    DesktopKind desktop, HotKeyCombination combination, const QString &command, bool trayAvailable = true);

} // namespace kelvark::shortcutRules
