pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kelvark.Ui as Ui

// The looked-up text and its draft, section by section; empty sections are left out.
ColumnLayout {
    id: card
    required property Ui.LookupController lookup
    required property string text
    required property var draft
    readonly property var examples: card.draft.examples || []
    readonly property var related: card.draft.relatedWords || null
    spacing: 16

    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            SelectableText {
                Layout.maximumWidth: card.width - 120
                text: card.text
                font.pixelSize: 38
                font.bold: true
            }
            OrlIconButton {
                Layout.alignment: Qt.AlignVCenter
                prominent: true
                tip: "美式发音"
                font.pixelSize: 14
                onClicked: card.lookup.speak(card.text)
            }
            SelectableText {
                Layout.fillWidth: true
                visible: text.length > 0
                text: card.draft.pronunciation || ""
                color: Ui.Palette.secondaryText
                font.pixelSize: 14
            }
        }
        PlainLabel {
            topPadding: 6
            text: card.draft.itemType || ""
            color: Ui.Palette.secondaryText
            font.pixelSize: 11
        }
    }
    PlainLabel {
        visible: text.length > 0
        text: card.draft.partOfSpeech || ""
        color: Ui.Palette.secondaryText
        font.pixelSize: 13
    }
    SelectableText {
        Layout.fillWidth: true
        text: card.draft.chineseDefinition || ""
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    SelectableText {
        Layout.fillWidth: true
        visible: text.length > 0
        text: card.draft.englishExplanation || ""
        color: Ui.Palette.secondaryText
        font.pixelSize: 14
    }
    Repeater {
        model: card.examples
        delegate: ExampleSentenceView {
            required property var modelData
            Layout.fillWidth: true
            example: modelData
        }
    }
    SelectableText {
        Layout.fillWidth: true
        visible: text.length > 0
        text: card.draft.roots || ""
        font.pixelSize: 13
    }
    SelectableText {
        Layout.fillWidth: true
        visible: text.length > 0
        text: card.draft.usageNotes || ""
        font.pixelSize: 13
    }
    RelatedWordsView {
        Layout.fillWidth: true
        relatedWords: card.related
    }
    TagRow {
        Layout.fillWidth: true
        tags: card.draft.tags || []
    }
}
