pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelvark.Ui as Ui

// Start at login, and what to do when the desktop shows no tray icons.
ColumnLayout {
    id: section
    required property Ui.DesktopIntegration desktop
    Layout.fillWidth: true
    spacing: 6

    // The entry and the tray may have changed while the window was closed.
    Window.onVisibilityChanged: {
        if (section.Window.visibility !== Window.Hidden)
            section.desktop.refresh();
    }

    PlainLabel {
        text: "启动"
        color: Ui.Palette.primaryText
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }
    Switch {
        id: atLogin
        text: "登录时启动"
        Accessible.name: "登录时启动"
        checked: section.desktop.startsAtLogin
        // The switch shows the file, not the click: a failed write flips it back.
        onToggled: {
            section.desktop.setStartsAtLogin(atLogin.checked);
            atLogin.checked = Qt.binding(() => section.desktop.startsAtLogin);
        }
        contentItem: PlainLabel {
            leftPadding: atLogin.indicator.width + atLogin.spacing
            text: atLogin.text
            font.pixelSize: 13
            color: Ui.Palette.primaryText
            verticalAlignment: Text.AlignVCenter
        }
        indicator: Rectangle {
            implicitWidth: 40
            implicitHeight: 22
            x: atLogin.leftPadding
            y: (atLogin.height - height) / 2
            radius: 11
            color: atLogin.checked ? Ui.Palette.accent : Ui.Palette.border
            border.width: atLogin.visualFocus ? 2 : 0
            border.color: Ui.Palette.primaryText
            Rectangle {
                x: atLogin.checked ? parent.width - width - 3 : 3
                y: 3
                width: 16
                height: 16
                radius: 8
                color: Ui.Palette.surface
            }
        }
    }
    PlainLabel {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: "登录桌面后 Quillmere English 在托盘中启动，不打开窗口；快捷键随即可用。"
        color: Ui.Palette.secondaryText
        font.pixelSize: 11
    }
    PlainLabel {
        Layout.fillWidth: true
        visible: text.length > 0
        wrapMode: Text.Wrap
        text: section.desktop.autostartMessage
        color: Ui.Palette.failure
        font.pixelSize: 11
    }
    PlainLabel {
        Layout.fillWidth: true
        visible: text.length > 0
        wrapMode: Text.Wrap
        text: section.desktop.trayHint
        color: Ui.Palette.secondaryText
        font.pixelSize: 11
    }
}
