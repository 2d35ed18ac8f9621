pragma ComponentBehavior: Bound
import QtQuick
import Kelvark.Ui as Ui

// Small padded labels, wrapping onto further lines.
Flow {
    id: row
    required property var tags
    spacing: 6
    visible: row.tags.length > 0
    Repeater {
        model: row.tags
        delegate: Rectangle {
            id: tag
            required property string modelData
            width: label.implicitWidth + 16
            height: label.implicitHeight + 6
            radius: 4
            color: Ui.Palette.raisedSurface
            PlainLabel {
                id: label
                anchors.centerIn: parent
                text: tag.modelData
                font.pixelSize: 11
                color: Ui.Palette.secondaryText
            }
        }
    }
}
