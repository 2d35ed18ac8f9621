pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kelvark.Ui as Ui

// A 42 x 42 circle holding a glyph. A prominent one keeps the accent while pressed.
Button {
    id: control
    property bool prominent: false
    // Empty: the speaker; otherwise a text glyph.
    property string glyph: ""
    property string tip: ""
    implicitWidth: 42
    implicitHeight: 42
    padding: 0
    font.pixelSize: 15
    font.weight: Font.DemiBold
    Accessible.name: control.tip
    ToolTip.visible: control.tip.length > 0 && control.hovered
    ToolTip.text: control.tip
    ToolTip.delay: 600
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    contentItem: Item {
        SpeakerIcon {
            anchors.centerIn: parent
            visible: control.glyph.length === 0
            width: control.font.pixelSize + 3
            height: control.font.pixelSize + 1
            color: control.prominent ? "black" : Ui.Palette.primaryText
        }
        PlainLabel {
            anchors.centerIn: parent
            visible: control.glyph.length > 0
            text: control.glyph
            font: control.font
            color: control.prominent ? "black" : Ui.Palette.primaryText
        }
    }
    background: Rectangle {
        radius: 21
        color: control.prominent ? Ui.Palette.accent : (control.down ? Ui.Palette.pressedSurface : Ui.Palette.raisedSurface)
        border.width: control.visualFocus ? 2 : 0
        border.color: Ui.Palette.primaryText
    }
}
