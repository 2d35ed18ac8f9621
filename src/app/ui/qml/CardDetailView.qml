pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelvark.Ui as Ui

// Every field of the selected card, with its pronunciation and the delete/restore button.
ScrollView {
    id: detail
    required property Ui.LibraryController library
    required property var card
    readonly property bool deletedSection: detail.library.librarySection === Ui.ViewStates.Deleted
    readonly property var examples: detail.card.examples || []
    contentWidth: availableWidth
    background: Rectangle { color: Ui.Palette.surface }

    ColumnLayout {
        width: detail.availableWidth
        spacing: 20

        Item { Layout.preferredHeight: 8 }
        RowLayout {
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            spacing: 10
            SelectableText {
                Layout.maximumWidth: detail.availableWidth - 260
                text: detail.card.headword || ""
                font.pixelSize: 42
                font.bold: true
            }
            OrlIconButton {
                tip: "美式发音"
                onClicked: detail.library.speak(detail.card.headword || "")
            }
            SelectableText {
                Layout.fillWidth: true
                visible: text.length > 0
                text: detail.card.pronunciation || ""
                color: Ui.Palette.secondaryText
                font.pixelSize: 14
            }
            Item { Layout.fillWidth: true }
            OrlSecondaryButton {
                text: detail.deletedSection ? "恢复" : "删除"
                onClicked: detail.library.moveSelectedCard()
            }
        }
        PlainLabel {
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: [detail.card.itemType || "", detail.card.partOfSpeech || "", detail.library.selectedCreatedText,
                   detail.library.selectedDeletedText].filter(part => part.length > 0).join(" · ")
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
        Repeater {
            model: [{ title: "原文", text: detail.card.sourceText || "" },
                    { title: "中文释义", text: detail.card.chineseDefinition || "" },
                    { title: "English", text: detail.card.englishExplanation || "" }]
            delegate: section
        }
        ColumnLayout {
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            visible: detail.examples.length > 0
            spacing: 8
            PlainLabel {
                text: "例句"
                color: Ui.Palette.secondaryText
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Repeater {
                model: detail.examples
                delegate: ExampleSentenceView {
                    required property var modelData
                    Layout.fillWidth: true
                    example: modelData
                }
            }
        }
        Repeater {
            model: [{ title: "词根 / 搭配", text: detail.card.roots || "" },
                    { title: "语境 / 用法", text: detail.card.usageNotes || "" }]
            delegate: section
        }
        RelatedWordsView {
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            relatedWords: detail.card.relatedWords || null
        }
        TagRow {
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            tags: detail.card.tags || []
        }
        Item { Layout.preferredHeight: 8 }
    }

    Component {
        id: section
        ColumnLayout {
            id: block
            required property var modelData
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            visible: block.modelData.text.trim().length > 0
            spacing: 6
            PlainLabel {
                text: block.modelData.title
                color: Ui.Palette.secondaryText
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            SelectableText {
                Layout.fillWidth: true
                text: block.modelData.text
                font.pixelSize: 14
            }
        }
    }
}
