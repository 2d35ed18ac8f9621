/*
 * Spells a key combination the way each desktop expects it, and builds the Chinese instructions
 * that tell the user how to set the shortcut up. keyName() gives the key and modifierList() the
 * modifiers, using a table of names that each format supplies. The formatters join the two in
 * their own syntax. desktopShortcutHint() wraps the instructions for a desktop in the reason they
 * are needed and a way to look words up meanwhile.
 */
#include "ShortcutRules.h"

#include <QKeySequence>
#include <QStringList>

namespace kelvark::shortcutRules {

namespace {

// The key's X keysym name, as GNOME, sway and the portal spell keys: letters lower case.
QString keyName(Qt::Key key)
{
    // Qt numbers the letters consecutively, so the offset carries over: Key_D is 3 past Key_A and
    // gives "d". Digits work the same way.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(u'a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(u'0' + (key - Qt::Key_0)));
    // Key_F5 is 4 past Key_F1, and adding 1 gives "F5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return QStringLiteral("F") + QString::number(key - Qt::Key_F1 + 1);
    // These keys need their names spelled out because Qt's portable text often differs: it writes
    // "," where the keysym is "comma".
    switch (key) {
    case Qt::Key_Space:
        return QStringLiteral("space");
    case Qt::Key_Return:
        return QStringLiteral("Return");
    case Qt::Key_Insert:
        return QStringLiteral("Insert");
    case Qt::Key_Pause:
        return QStringLiteral("Pause");
    case Qt::Key_Comma:
        return QStringLiteral("comma");
    case Qt::Key_Period:
        return QStringLiteral("period");
    case Qt::Key_Slash:
        return QStringLiteral("slash");
    case Qt::Key_Semicolon:
        return QStringLiteral("semicolon");
    case Qt::Key_Apostrophe:
        return QStringLiteral("apostrophe");
    case Qt::Key_BracketLeft:
        return QStringLiteral("bracketleft");
    case Qt::Key_BracketRight:
        return QStringLiteral("bracketright");
    case Qt::Key_Minus:
        return QStringLiteral("minus");
    case Qt::Key_Equal:
        return QStringLiteral("equal");
    default:
        // Other keys fall back on Qt's own name, which is not necessarily the keysym name.
        return QKeySequence(key).toString(QKeySequence::PortableText);
    }
}

// Callers fill this by position, so the order of the fields must not change.
struct ModifierNames {
    const char *control;
    const char *alt;
    const char *shift;
    const char *meta;
};

// The result always runs control, alt, shift, meta, whatever the order in which the keys were
// pressed. Other flags, such as the keypad's, are ignored.
QStringList modifierList(Qt::KeyboardModifiers modifiers, ModifierNames names)
{
    QStringList list;
    if (modifiers & Qt::ControlModifier)
        list << QLatin1String(names.control);
    if (modifiers & Qt::AltModifier)
        list << QLatin1String(names.alt);
    if (modifiers & Qt::ShiftModifier)
        list << QLatin1String(names.shift);
    if (modifiers & Qt::MetaModifier)
        list << QLatin1String(names.meta);
    return list;
}

} // namespace

QString lookupCommand()
{
    return QStringLiteral("quillmere-english --lookup");
}

// Ctrl+Alt+D gives "<Control><Alt>d": each modifier has its own brackets, so no separator is used.
QString gnomeBinding(HotKeyCombination combination)
{
    const QStringList modifiers = modifierList(combination.modifiers, {"<Control>", "<Alt>", "<Shift>", "<Super>"});
    return modifiers.join(QString()) + keyName(combination.key);
}

// Ctrl+Alt+D gives "CTRL+ALT+d".
QString portalTrigger(HotKeyCombination combination)
{
    QStringList parts = modifierList(combination.modifiers, {"CTRL", "ALT", "SHIFT", "LOGO"});
    parts << keyName(combination.key);
    return parts.join(QLatin1Char('+'));
}

// Mod1 is Alt and Mod4 the Super key. Ctrl+Alt+D gives "bindsym Ctrl+Mod1+d exec " and then the
// command.
QString swayLine(HotKeyCombination combination, const QString &command)
{
    QStringList parts = modifierList(combination.modifiers, {"Ctrl", "Mod1", "Shift", "Mod4"});
    parts << keyName(combination.key);
    return QStringLiteral("bindsym ") + parts.join(QLatin1Char('+')) + QStringLiteral(" exec ") + command;
}

// Modifiers are separated by spaces and the fields by commas: Ctrl+Alt+D gives "bind = CTRL ALT,
// D, exec, " and then the command. Without modifiers the first field stays empty but its comma
// remains.
QString hyprlandLine(HotKeyCombination combination, const QString &command)
{
    const QStringList modifiers = modifierList(combination.modifiers, {"CTRL", "ALT", "SHIFT", "SUPER"});
    return QStringLiteral("bind = ") + modifiers.join(QLatin1Char(' ')) + QStringLiteral(", ")
        + keyName(combination.key).toUpper() + QStringLiteral(", exec, ") + command;
}

QString configurationInstructions(DesktopKind desktop, HotKeyCombination combination, const QString &command)
{
    const QString keys = combination.displayText();
    switch (desktop) {
    case DesktopKind::Gnome:
        // Empty because there is no file to edit; desktopShortcutHint() points to the button in
        // the settings instead.
        return {};
    case DesktopKind::Sway:
        return QStringLiteral("在 ~/.config/sway/config 里加一行：") + swayLine(combination, command)
            + QStringLiteral("，然后执行 swaymsg reload。");
    case DesktopKind::Hyprland:
        return QStringLiteral("在 ~/.config/hypr/hyprland.conf 里加一行：") + hyprlandLine(combination, command)
            + QStringLiteral("。");
    case DesktopKind::Kde:
        return QStringLiteral("在“系统设置 → 键盘 → 快捷键”里点“添加新项 → 命令或脚本”，命令填 ") + command
            + QStringLiteral("，快捷键设为 ") + keys + QStringLiteral("。");
    case DesktopKind::Other:
        // Leaves the switch for the general advice below, which names no particular settings page.
        break;
    }
    return QStringLiteral("在桌面的键盘快捷键设置里添加一个自定义快捷键，命令填 ") + command
        + QStringLiteral("，快捷键设为 ") + keys + QStringLiteral("。");
}

QString desktopShortcutHint(
    DesktopKind desktop, HotKeyCombination combination, const QString &command, bool trayAvailable)
{
    const QString lead = QStringLiteral("Wayland 桌面不把按键交给 X11 热键，") + combination.displayText()
        + QStringLiteral(" 需要设成桌面快捷键：");
    // Without a tray there is no icon menu to point to, so the text names the action in the
    // application menu.
    const QString meanwhile = trayAvailable
        ? QStringLiteral("在那之前可以从托盘图标菜单的“查询选中文本”查词。")
        : QStringLiteral("在那之前可以从应用程序菜单里 Quillmere English 的“查词”操作（右键图标）查词。");
    // Handled before configurationInstructions() is called, since that returns nothing for GNOME
    // and the hint would lack its middle part.
    if (desktop == DesktopKind::Gnome)
        return lead + QStringLiteral("在设置里点“添加桌面快捷键”即可。") + meanwhile;
    return lead + configurationInstructions(desktop, combination, command) + meanwhile;
}

} // namespace kelvark::shortcutRules
