/*
 * Recognises terminal windows by looking up the two halves of their WM_CLASS in a fixed list of
 * known names. The test is purely on these strings, so a terminal running under a custom class
 * name counts as an ordinary window.
 */
#include "TerminalWindows.h"

#include <QStringList>

namespace kelvark {

bool isTerminalEmulator(const QString &instanceName, const QString &className)
{
    // Entries have to be in lower case, because the names are lowered before they are looked up
    // and a capital here could never match. The list is built on the first call and reused.
    static const QStringList names {
        QStringLiteral("xterm"),
        QStringLiteral("uxterm"),
        QStringLiteral("rxvt"),
        QStringLiteral("urxvt"),
        QStringLiteral("urxvt-256color"),
        QStringLiteral("aterm"),
        QStringLiteral("eterm"),
        QStringLiteral("st"),
        QStringLiteral("st-256color"),
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("org.gnome.terminal"),
        QStringLiteral("kgx"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("ptyxis"),
        QStringLiteral("org.gnome.ptyxis"),
        QStringLiteral("konsole"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("yakuake"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("terminator"),
        QStringLiteral("tilix"),
        QStringLiteral("com.gexperts.tilix"),
        QStringLiteral("guake"),
        QStringLiteral("tilda"),
        QStringLiteral("sakura"),
        QStringLiteral("terminology"),
        QStringLiteral("alacritty"),
        QStringLiteral("kitty"),
        QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("foot"),
        QStringLiteral("footclient"),
        QStringLiteral("cool-retro-term"),
        QStringLiteral("roxterm"),
        QStringLiteral("deepin-terminal"),
        QStringLiteral("io.elementary.terminal"),
        QStringLiteral("pantheon-terminal"),
        QStringLiteral("blackbox"),
        QStringLiteral("com.raggesilver.blackbox"),
        QStringLiteral("contour"),
        QStringLiteral("ghostty"),
        QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("hyper"),
        QStringLiteral("tabby"),
        QStringLiteral("termite"),
        QStringLiteral("x-terminal-emulator"),
    };
    // One matching name is enough, but it has to match in full: "Gnome-terminal" is lowered and
    // found, while "steam" does not match "st". An empty name matches nothing.
    return names.contains(instanceName.trimmed().toLower()) || names.contains(className.trimmed().toLower());
}

} // namespace kelvark
