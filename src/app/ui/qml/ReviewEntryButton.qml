pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kelvark.Ui as Ui

// "今日复习" with the number of due cards (at most one session's worth).
Button {
    id: control
    required property Ui.LibraryController library
    implicitHeight: 42
    padding: 10
    Accessible.name: "今日复习"
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    onClicked: control.library.showReview()
    contentItem: Row {
        spacing: 8
        PlainLabel {
            text: "▶"
            color: "black"
            font.pixelSize: 13
            anchors.verticalCenter: parent.verticalCenter
        }
        PlainLabel {
            text: "今日复习"
            color: "black"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            anchors.verticalCenter: parent.verticalCenter
        }
        PlainLabel {
            visible: control.library.reviewBadgeCount >= 1
            // No text while hidden: laying out even a hidden "0" loads the monospace face.
            text: visible ? control.library.reviewBadgeCount : ""
            color: "#333333"
            font.pixelSize: 11
            font.family: "monospace"
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: 8
        color: Ui.Palette.accent
        opacity: control.down ? 0.78 : 1
        border.width: control.visualFocus ? 2 : 0
        border.color: Ui.Palette.primaryText
    }
}
