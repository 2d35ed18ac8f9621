pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kelvark.Ui as Ui

// The library window's way into Anki: the cards sent through AnkiConnect, or a file that
// Anki imports. Without a controller (a view shown on its own) the entries are off.
PaletteMenu {
    id: ankiMenu
    property Ui.AnkiController anki
    readonly property bool ready: ankiMenu.anki !== null
    title: "Anki"
    entries: Component {
        MenuEntries {
            MenuItem {
                text: "发送到 Anki"
                enabled: ankiMenu.ready && !ankiMenu.anki.sending
                onTriggered: ankiMenu.anki.sendToAnki()
            }
            MenuItem {
                text: "停止发送"
                enabled: ankiMenu.ready && ankiMenu.anki.sending
                onTriggered: ankiMenu.anki.cancelSending()
            }
            MenuSeparator {}
            MenuItem {
                text: "导出 Anki 文件..."
                enabled: ankiMenu.ready && !ankiMenu.anki.exporting
                onTriggered: ankiMenu.anki.chooseExportFile()
            }
        }
    }
}
