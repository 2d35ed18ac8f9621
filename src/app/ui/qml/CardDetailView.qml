pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelvark.Ui as Ui

// Every field of the selected card, with its pronunciation and the delete/restore button.
ScrollView {
    id: detail
    required property Ui.LibraryController library
    // Each field redraws on its own: another card leaves those it shares as drawn.
    required property Ui.ShownCard card
    readonly property bool deletedSection: detail.library.librarySection === Ui.ViewStates.Deleted
    contentWidth: availableWidth
    background: Rectangle { color: Ui.Palette.surface }

    ColumnLayout {
        width: detail.availableWidth
        spacing: 20

        Item { Layout.preferredHeight: 8 }
        // A long headword wraps; the speaker, the pronunciation and the button keep their
        // room beside its first line. Placed by hand: a layout would size the wrapping text
        // by a width that follows its own.
        Item {
            id: header
            readonly property real spacing: 10
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            implicitHeight: Math.max(headword.height, speaker.y + speaker.height, move.y + move.height,
                                     pronunciation.visible ? pronunciation.y + pronunciation.height : 0)
            SelectableText {
                id: headword
                width: Math.max(0, Math.min(headwordMetrics.naturalWidth, header.width - speaker.width - move.width
                                            - 2 * header.spacing
                                            - (pronunciation.visible ? pronunciation.width + header.spacing : 0)))
                text: detail.card.headword
                font.pixelSize: 42
                font.bold: true
            }
            OrlIconButton {
                id: speaker
                x: headword.width + header.spacing
                y: Math.max(0, (headwordLine.height - speaker.height) / 2)
                tip: "美式发音"
                onClicked: detail.library.speak(detail.card.headword)
            }
            SelectableText {
                id: pronunciation
                x: speaker.x + speaker.width + header.spacing
                y: Math.max(0, headwordLine.ascent - pronunciationLine.ascent)
                width: Math.min(pronunciationMetrics.naturalWidth, header.width * 0.4)
                visible: text.length > 0
                text: detail.card.pronunciation
                color: Ui.Palette.secondaryText
                font.pixelSize: 14
            }
            OrlSecondaryButton {
                id: move
                x: header.width - move.width
                y: Math.max(0, (headwordLine.height - move.height) / 2)
                text: detail.deletedSection ? "恢复" : "删除"
                onClicked: detail.library.moveSelectedCard()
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
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            visible: text.length > 0
            wrapMode: Text.Wrap
            text: detail.library.speechMessage
            color: Ui.Palette.failure
            font.pixelSize: 12
        }
        PlainLabel {
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: detail.card.metaText
            color: Ui.Palette.secondaryText
            font.pixelSize: 13
        }
        Rectangle {
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            implicitHeight: 1
            color: Ui.Palette.border
        }
        DetailSection {
            title: "原文"
            text: detail.card.sourceText
        }
        DetailSection {
            title: "中文释义"
            text: detail.card.chineseDefinition
        }
        DetailSection {
            title: "英文释义"
            text: detail.card.englishExplanation
        }
        ColumnLayout {
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            visible: examples.count > 0
            spacing: 8
            PlainLabel {
                text: "例句"
                color: Ui.Palette.secondaryText
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Repeater {
                // Another card rewrites the sentences in place.
                model: Ui.InPlaceListModel {
                    id: examples
                    values: detail.card.examples
                }
                delegate: ExampleSentenceView {
                    required property var value
                    Layout.fillWidth: true
                    example: value
                }
            }
        }
        DetailSection {
            title: "词根 / 搭配"
            text: detail.card.roots
        }
        DetailSection {
            title: "语境 / 用法"
            text: detail.card.usageNotes
        }
        RelatedWordsView {
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            relatedWords: detail.card.relatedWords
        }
        TagRow {
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            tags: detail.card.tags
        }
        Item { Layout.preferredHeight: 8 }
    }

    // A titled text, left out while the text is blank.
    component DetailSection: ColumnLayout {
        id: block
        required property string title
        required property string text
        Layout.leftMargin: 28
        Layout.rightMargin: 28
        Layout.fillWidth: true
        visible: block.text.trim().length > 0
        spacing: 6
        PlainLabel {
            text: block.title
            color: Ui.Palette.secondaryText
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        SelectableText {
            Layout.fillWidth: true
            // Set, so the layout never asks for the unwrapped width: a text asked for it lays
            // itself out twice on every change.
            Layout.preferredWidth: 0
            text: block.text
            font.pixelSize: 14
        }
    }
}
