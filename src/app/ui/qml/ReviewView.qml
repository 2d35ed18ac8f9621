pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelvark.Ui as Ui

// One review session: nothing due, a question (with its answer once revealed), the summary.
Page {
    id: view
    required property Ui.ReviewController review
    readonly property var card: view.review.currentCard
    readonly property var firstExample: view.card.examples && view.card.examples.length > 0 ? view.card.examples[0] : null
    focus: true
    Keys.onEscapePressed: view.Window.window.close()
    palette.window: Ui.Palette.pageBackground
    palette.windowText: Ui.Palette.primaryText
    palette.text: Ui.Palette.primaryText
    background: Rectangle { color: view.review.screen === Ui.ViewStates.Question ? Ui.Palette.surface : Ui.Palette.pageBackground }

    // the library still being read: the session starts once it has been
    PlainLabel {
        anchors.centerIn: parent
        visible: view.review.screen === Ui.ViewStates.WaitingForLibrary
        text: view.review.loadingText
        font.pixelSize: 15
        color: Ui.Palette.secondaryText
    }

    // nothing due
    Column {
        anchors.centerIn: parent
        visible: view.review.screen === Ui.ViewStates.NothingDue
        spacing: 10
        PlainLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "✓"
            font.pixelSize: 40
            color: Ui.Palette.secondaryText
        }
        PlainLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "今天已经复习完了"
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Ui.Palette.primaryText
        }
        PlainLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "暂时没有到期的词卡。"
            font.pixelSize: 13
            color: Ui.Palette.secondaryText
        }
    }

    // summary
    ColumnLayout {
        anchors.centerIn: parent
        visible: view.review.screen === Ui.ViewStates.Summary
        spacing: 14
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 48
            implicitHeight: 48
            radius: 24
            color: Ui.Palette.accent
            PlainLabel {
                anchors.centerIn: parent
                text: "✓"
                color: "black"
                font.pixelSize: 28
                font.bold: true
            }
        }
        PlainLabel {
            Layout.alignment: Qt.AlignHCenter
            text: "完成今日复习"
            font.pixelSize: 22
            font.bold: true
            color: Ui.Palette.primaryText
        }
        PlainLabel {
            Layout.alignment: Qt.AlignHCenter
            text: view.review.summaryText
            font.pixelSize: 14
            color: Ui.Palette.primaryText
        }
        OrlPrimaryButton {
            Layout.alignment: Qt.AlignHCenter
            text: "关闭"
            onClicked: view.review.close()
        }
    }

    // question and answer
    ColumnLayout {
        anchors.fill: parent
        visible: view.review.screen === Ui.ViewStates.Question
        spacing: 0

        RowLayout {
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.topMargin: 24
            spacing: 6
            PlainLabel {
                text: view.review.progressText
                font.pixelSize: 13
                font.family: "monospace"
                color: Ui.Palette.secondaryText
            }
            Repeater {
                model: view.review.totalCount
                delegate: Rectangle {
                    required property int index
                    implicitWidth: 24
                    implicitHeight: 4
                    radius: 2
                    color: index < view.review.completedCount ? Ui.Palette.accent : Ui.Palette.border
                }
            }
        }

        ColumnLayout {
            Layout.topMargin: 52
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 10
                PlainLabel {
                    Layout.maximumWidth: view.width - 64 - 52
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    text: view.card.headword || ""
                    font.pixelSize: 44
                    font.bold: true
                    color: Ui.Palette.primaryText
                }
                OrlIconButton {
                    tip: "朗读"
                    onClicked: view.review.speakCurrentCard()
                }
            }
            PlainLabel {
                Layout.alignment: Qt.AlignHCenter
                visible: text.length > 0
                text: view.card.pronunciation || ""
                font.pixelSize: 20
                color: Ui.Palette.secondaryText
            }
            PlainLabel {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: view.width - 64
                visible: text.length > 0
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                text: view.review.speechMessage
                color: Ui.Palette.failure
                font.pixelSize: 12
            }
        }

        OrlPrimaryButton {
            Layout.topMargin: 64
            Layout.alignment: Qt.AlignHCenter
            visible: !view.review.isRevealed
            text: "显示答案"
            font.pixelSize: 15
            onClicked: view.review.reveal()
        }

        ScrollView {
            id: answerScroller
            visible: view.review.isRevealed
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 30
            contentWidth: availableWidth
            Rectangle {
                x: Math.max(32, (answerScroller.availableWidth - width) / 2)
                width: Math.min(560, answerScroller.availableWidth - 64)
                implicitHeight: answer.implicitHeight + 56
                radius: 8
                color: Ui.Palette.raisedSurface
                ColumnLayout {
                    id: answer
                    anchors.fill: parent
                    anchors.margins: 28
                    spacing: 10
                    SelectableText {
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: view.card.chineseDefinition || ""
                        font.pixelSize: 20
                        font.weight: Font.Medium
                    }
                    SelectableText {
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: view.card.englishExplanation || ""
                        color: Ui.Palette.secondaryText
                        font.pixelSize: 14
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        visible: view.firstExample !== null
                        implicitHeight: 1
                        color: Ui.Palette.border
                    }
                    SelectableText {
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: view.firstExample ? (view.firstExample.english || "") : ""
                        font.pixelSize: 14
                    }
                    SelectableText {
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: view.firstExample ? (view.firstExample.chinese || "") : ""
                        color: Ui.Palette.secondaryText
                        font.pixelSize: 13
                    }
                }
            }
        }
        RowLayout {
            visible: view.review.isRevealed
            Layout.margins: 28
            Layout.fillWidth: true
            spacing: 12
            OrlSecondaryButton {
                Layout.fillWidth: true
                text: "还不熟"
                font.pixelSize: 15
                onClicked: view.review.answerAgain()
            }
            OrlPrimaryButton {
                Layout.fillWidth: true
                text: "记住了"
                font.pixelSize: 15
                onClicked: view.review.answerRemembered()
            }
        }
        Item {
            Layout.fillHeight: true
            visible: !view.review.isRevealed
        }
    }
}
