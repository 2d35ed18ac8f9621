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
    readonly property var related: card.draft.relatedWords || null
    spacing: 16

    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true
        // A long headword wraps; the speaker and the pronunciation keep their room beside
        // its first line, on its baseline. Placed by hand: a layout would size the wrapping
        // text by a width that follows its own.
        Item {
            id: header
            readonly property real spacing: 8
            Layout.fillWidth: true
            implicitHeight: Math.max(headword.height, speaker.y + speaker.height,
                                     pronunciation.visible ? pronunciation.y + pronunciation.height : 0)
            SelectableText {
                id: headword
                width: Math.max(0, Math.min(headwordMetrics.naturalWidth, header.width - speaker.width - header.spacing
                                            - (pronunciation.visible ? pronunciation.width + header.spacing : 0)))
                text: card.text
                font.pixelSize: 38
                font.bold: true
            }
            OrlIconButton {
                id: speaker
                x: headword.width + header.spacing
                y: Math.max(0, (headwordLine.height - speaker.height) / 2)
                prominent: true
                tip: "美式发音"
                font.pixelSize: 14
                onClicked: card.lookup.speak(card.text)
            }
            SelectableText {
                id: pronunciation
                x: speaker.x + speaker.width + header.spacing
                y: Math.max(0, headwordLine.ascent - pronunciationLine.ascent)
                width: Math.min(pronunciationMetrics.naturalWidth, header.width * 0.4)
                visible: text.length > 0
                text: card.draft.pronunciation || ""
                color: Ui.Palette.secondaryText
                font.pixelSize: 14
            }
            // The unwrapped widths.
            TextMetrics {
                id: headwordMetrics
                readonly property real naturalWidth: Math.ceil(advanceWidth) + 1
                font: headword.font
                text: headword.text
            }
            TextMetrics {
                id: pronunciationMetrics
                readonly property real naturalWidth: Math.ceil(advanceWidth) + 1
                font: pronunciation.font
                text: pronunciation.text
            }
            FontMetrics {
                id: headwordLine
                font: headword.font
            }
            FontMetrics {
                id: pronunciationLine
                font: pronunciation.font
            }
        }
        PlainLabel {
            Layout.fillWidth: true
            visible: text.length > 0
            wrapMode: Text.Wrap
            text: card.lookup.speechMessage
            color: Ui.Palette.failure
            font.pixelSize: 12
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
        Layout.preferredWidth: 0 // a text asked for its unwrapped width lays itself out twice
        text: card.draft.chineseDefinition || ""
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    SelectableText {
        Layout.fillWidth: true
        Layout.preferredWidth: 0 // a text asked for its unwrapped width lays itself out twice
        visible: text.length > 0
        text: card.draft.englishExplanation || ""
        color: Ui.Palette.secondaryText
        font.pixelSize: 14
    }
    Repeater {
        // A new draft rewrites the sentences in place.
        model: Ui.InPlaceListModel {
            values: card.draft.examples || []
        }
        delegate: ExampleSentenceView {
            required property var value
            Layout.fillWidth: true
            example: value
        }
    }
    SelectableText {
        Layout.fillWidth: true
        Layout.preferredWidth: 0 // a text asked for its unwrapped width lays itself out twice
        visible: text.length > 0
        text: card.draft.roots || ""
        font.pixelSize: 13
    }
    SelectableText {
        Layout.fillWidth: true
        Layout.preferredWidth: 0 // a text asked for its unwrapped width lays itself out twice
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
