pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kelvark.Ui as Ui

// Accent background, black label; 0.78 opacity while held down.
Button {
    id: control
    font.pixelSize: 14
    font.weight: Font.DemiBold
    leftPadding: 18
    rightPadding: 18
    implicitHeight: Math.max(42, implicitContentHeight + topPadding + bottomPadding)
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    contentItem: PlainLabel {
        text: control.text
        font: control.font
        color: "black"
        opacity: control.enabled ? 1 : 0.45
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 8
        color: Ui.Palette.accent
        opacity: control.down ? 0.78 : (control.enabled ? 1 : 0.5)
        border.width: control.visualFocus ? 2 : 0
        border.color: Ui.Palette.primaryText
    }
}
