#pragma once

#include <QString>

namespace kelvark {

// Adds a custom keyboard shortcut to GNOME through GSettings: an entry of the relocatable
// media-keys custom-keybinding schema, listed in the media-keys custom-keybindings list.
// The user's other entries stay as they are; our own entry (found by its command) is
// updated in place, so adding twice gives one shortcut.
class GnomeShortcutInstaller
{
public:
    static constexpr const char *listSchema = "org.gnome.settings-daemon.plugins.media-keys";
    static constexpr const char *entrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
    static constexpr const char *entryFolder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

    enum class Outcome { Added, Updated, Unavailable };

    // Whether this system has GNOME's media-keys schemas at all.
    static bool available();
    // Whether an entry of the list runs this command.
    static bool installed(const QString &command);
    static Outcome install(const QString &name, const QString &command, const QString &binding);
};

} // namespace kelvark
