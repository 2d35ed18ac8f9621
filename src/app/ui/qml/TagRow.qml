pragma ComponentBehavior: Bound
import QtQuick
import Kelvark.Ui as Ui

// Small padded labels, wrapping onto further lines.
Flow {
    id: row
    required property var tags
    spacing: 6
    visible: labels.count > 0
    Repeater {
        // Another card's tags take the labels already made.
        model: Ui.InPlaceListModel {
            id: labels
            values: row.tags
        }
        delegate: Rectangle {
            id: tag
            required property string value
            width: label.implicitWidth + 16
            height: label.implicitHeight + 6
            radius: 4
            color: Ui.Palette.raisedSurface
            PlainLabel {
                id: label
                anchors.centerIn: parent
                text: tag.value
                font.pixelSize: 11
                color: Ui.Palette.secondaryText
            }
        }
    }
}
