pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kelvark.Ui as Ui

// The main menu of the library window. The keys (Ctrl+R, Ctrl+, Ctrl+W and Ctrl+Q) are the
// window's own shortcuts, so every window has them; here they are only named.
MenuBar {
    id: bar
    required property Ui.WindowActions actions
    property Ui.AnkiController anki
    PaletteMenu {
        title: "Quillmere English"
        entries: Component {
            MenuEntries {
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
                    text: "退出 Quillmere English      Ctrl+Q"
                    onTriggered: bar.actions.quit()
                }
            }
        }
    }
    PaletteMenu {
        title: "文件"
        entries: Component {
            MenuEntries {
                MenuItem {
                    text: "关闭窗口      Ctrl+W"
                    onTriggered: bar.actions.closeWindow()
                }
            }
        }
    }
    AnkiMenu {
        anki: bar.anki
    }
}
