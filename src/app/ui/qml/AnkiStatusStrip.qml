pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelvark.Ui as Ui

// A sending to Anki under way (how far, and a way to stop it), or how the last sending or
// export ended, until the user closes it.
Rectangle {
    id: strip
    property Ui.AnkiController anki
    readonly property bool sending: strip.anki !== null && strip.anki.sending
    visible: strip.anki !== null && (strip.sending || strip.anki.message.length > 0)
    implicitHeight: row.implicitHeight + 16
    color: Ui.Palette.raisedSurface

    RowLayout {
        id: row
        x: 16
        y: 8
        width: strip.width - 32
        spacing: 12
        ProgressBar {
            id: bar
            visible: strip.sending
            Layout.preferredWidth: 160
            from: 0
            to: 1
            value: strip.anki ? strip.anki.progress : 0
            background: Rectangle {
                implicitHeight: 6
                radius: 3
                color: Ui.Palette.pressedSurface
            }
            contentItem: Item {
                implicitHeight: 6
                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    radius: 3
                    color: Ui.Palette.accent
                }
            }
        }
        PlainLabel {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font.pixelSize: 12
            text: !strip.anki ? "" : (strip.sending ? strip.anki.progressText : strip.anki.message)
            color: strip.anki && !strip.sending && strip.anki.messageIsFailure ? Ui.Palette.failure
                                                                                : Ui.Palette.primaryText
        }
        OrlSecondaryButton {
            text: strip.sending ? "停止" : "关闭"
            implicitHeight: 30
            font.pixelSize: 12
            onClicked: strip.sending ? strip.anki.cancelSending() : strip.anki.dismissMessage()
        }
    }
}
