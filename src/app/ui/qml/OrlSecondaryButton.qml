pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kelvark.Ui as Ui

// Raised surface with a hairline; pressed surface while held down.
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
        color: Ui.Palette.primaryText
        opacity: control.enabled ? 1 : 0.45
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 8
        color: control.down ? Ui.Palette.pressedSurface : Ui.Palette.raisedSurface
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? Ui.Palette.accent : Ui.Palette.border
    }
}
