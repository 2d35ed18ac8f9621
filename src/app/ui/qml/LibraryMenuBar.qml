pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kelvark.Ui as Ui

// The main menu of the library window. The keys (Ctrl+R, Ctrl+, and Ctrl+W) are the
// window's own shortcuts, so every window has them; here they are only named.
MenuBar {
    id: bar
    required property Ui.WindowActions actions
    // A menu is a popup of the window, not of the view, so it inherits none of the view's
    // colours: it takes the palette itself.
    component PaletteMenu: Menu {
        palette.window: Ui.Palette.surface
        palette.windowText: Ui.Palette.primaryText
        palette.dark: Ui.Palette.border
        palette.mid: Ui.Palette.border
        palette.light: Ui.Palette.pressedSurface
        palette.midlight: Ui.Palette.border
    }
    PaletteMenu {
        title: "Quillmere English"
        MenuItem {
            text: "今日复习      Ctrl+R"
            onTriggered: bar.actions.openReview()
        }
        MenuItem {
            text: "设置...      Ctrl+,"
            onTriggered: bar.actions.openSettings()
        }
        MenuSeparator {}
        MenuItem {
            text: "退出 Quillmere English"
            onTriggered: bar.actions.quit()
        }
    }
    PaletteMenu {
        title: "文件"
        MenuItem {
            text: "关闭窗口      Ctrl+W"
            onTriggered: bar.actions.closeWindow()
        }
    }
}
