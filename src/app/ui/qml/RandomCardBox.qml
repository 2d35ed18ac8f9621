pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kelvark.Ui as Ui

// A library card shown as a pastime while a lookup runs.
Rectangle {
    id: box
    required property Ui.LookupController lookup
    required property var card
    readonly property var firstExample: box.card.examples && box.card.examples.length > 0 ? box.card.examples[0] : null
    radius: 8
    color: Ui.Palette.raisedSurface
    implicitHeight: content.implicitHeight + 28

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 14
        spacing: 8
        PlainLabel {
            text: "生词本随机复习"
            color: Ui.Palette.secondaryText
            font.pixelSize: 11
        }
        RowLayout {
            spacing: 8
            PlainLabel {
                text: box.card.headword || ""
                color: Ui.Palette.primaryText
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }
            OrlIconButton {
                prominent: true
                tip: "美式发音"
                onClicked: box.lookup.speak(box.card.headword || "")
            }
            PlainLabel {
                text: [box.card.pronunciation || "", box.card.itemType || ""].filter(part => part.length > 0).join("  ")
                color: Ui.Palette.secondaryText
                font.pixelSize: 12
            }
        }
        PlainLabel {
            visible: text.length > 0
            text: box.card.partOfSpeech || ""
            color: Ui.Palette.secondaryText
            font.pixelSize: 13
        }
        PlainLabel {
            Layout.fillWidth: true
            visible: text.length > 0
            wrapMode: Text.Wrap
            text: box.card.chineseDefinition || ""
            color: Ui.Palette.primaryText
            font.pixelSize: 15
            font.weight: Font.Medium
        }
        SelectableText {
            Layout.fillWidth: true
            visible: text.length > 0
            text: box.card.englishExplanation || ""
            color: Ui.Palette.secondaryText
            font.pixelSize: 13
        }
        ExampleSentenceView {
            Layout.fillWidth: true
            example: box.firstExample
            compact: true
        }
    }
}
