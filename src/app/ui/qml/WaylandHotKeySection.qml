pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kelvark.Ui as Ui

// The hot key in a Wayland session: bound through the desktop's portal, or a desktop
// shortcut that runs the lookup command (a button on GNOME, a line to copy elsewhere).
ColumnLayout {
    id: section
    required property Ui.WaylandHotKey hotKey
    visible: section.hotKey !== null && section.hotKey.active
    spacing: 6

    PlainLabel {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: Ui.Palette.secondaryText
        font.pixelSize: 11
        text: !section.hotKey ? ""
              : section.hotKey.portalBound
                ? "Wayland 会话：快捷键由桌面的全局快捷键服务（portal）处理"
                  + (section.hotKey.triggerText.length > 0 ? "，当前为 " + section.hotKey.triggerText : "") + "。"
                : section.hotKey.settled
                  ? "Wayland 会话：这个桌面不把按键交给 X11 热键，请添加一个运行 quillmere-english --lookup 的桌面快捷键。"
                  : "Wayland 会话：正在向桌面申请全局快捷键…"
    }
    OrlSecondaryButton {
        visible: section.hotKey !== null && section.hotKey.canAddDesktopShortcut && !section.hotKey.portalBound
        text: "添加桌面快捷键"
        onClicked: section.hotKey.addDesktopShortcut()
    }
    SelectableText {
        Layout.fillWidth: true
        visible: text.length > 0
        text: section.hotKey ? section.hotKey.instructions : ""
        color: Ui.Palette.primaryText
        font.pixelSize: 12
    }
    PlainLabel {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        visible: text.length > 0
        text: section.hotKey ? section.hotKey.message : ""
        color: section.hotKey && section.hotKey.messageIsFailure ? Ui.Palette.failure : Ui.Palette.secondaryText
        font.pixelSize: 11
    }
}
