pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelvark.Ui as Ui

// The lookup window: a hint, the progress of a lookup, its card, or its failure.
Page {
    id: view
    required property Ui.LookupController lookup
    readonly property int phase: view.lookup.state
    focus: true
    padding: 28
    implicitWidth: 720
    palette.window: Ui.Palette.surface
    palette.windowText: Ui.Palette.primaryText
    palette.text: Ui.Palette.primaryText
    palette.base: Ui.Palette.raisedSurface
    palette.button: Ui.Palette.raisedSurface
    palette.buttonText: Ui.Palette.primaryText
    background: Rectangle { color: Ui.Palette.surface }

    // Return outside a field is the default action: save a result, else submit the text.
    Keys.onReturnPressed: view.defaultAction()
    Keys.onEnterPressed: view.defaultAction()
    Keys.onEscapePressed: view.Window.window.close()
    // With no card to act on, the keyboard belongs to the field: typing goes straight in.
    // With one, it leaves the hidden field, so that Return saves and the space bar speaks.
    onPhaseChanged: view.placeFocus()
    Component.onCompleted: view.placeFocus()
    Window.onActiveChanged: {
        if (view.Window.active && (view.phase === Ui.ViewStates.Idle || view.phase === Ui.ViewStates.Failed))
            view.placeFocus();
    }
    function placeFocus() {
        if (view.phase === Ui.ViewStates.Idle)
            idleInput.field.forceActiveFocus();
        else if (view.phase === Ui.ViewStates.Failed)
            failedInput.field.forceActiveFocus();
        else {
            // The page is a focus scope: it would hand the focus straight back to the field.
            idleInput.field.focus = false;
            failedInput.field.focus = false;
            view.forceActiveFocus();
        }
    }
    function defaultAction() {
        if (view.phase === Ui.ViewStates.Ready)
            view.lookup.saveLookupResult();
        else if (view.phase !== Ui.ViewStates.Loading)
            view.lookup.submitManualText();
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 14

        // idle
        ColumnLayout {
            visible: view.phase === Ui.ViewStates.Idle
            Layout.fillWidth: true
            spacing: 12
            PlainLabel {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "选中一个词、短语或句子，然后按 " + view.lookup.hotKeyText + "。"
                color: Ui.Palette.secondaryText
                font.pixelSize: 14
            }
            ManualInputRow {
                id: idleInput
                Layout.fillWidth: true
                lookup: view.lookup
            }
        }

        // loading
        ScrollView {
            visible: view.phase === Ui.ViewStates.Loading
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ColumnLayout {
                width: parent.width
                spacing: 22
                ColumnLayout {
                    spacing: 10
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        SelectableText {
                            Layout.fillWidth: true
                            text: view.phase === Ui.ViewStates.Loading ? view.lookup.text : ""
                            font.pixelSize: 22
                            font.weight: Font.DemiBold
                        }
                        BusyIndicator {
                            running: view.phase === Ui.ViewStates.Loading
                            implicitWidth: 24
                            implicitHeight: 24
                        }
                    }
                    PlainLabel {
                        text: "正在查询 " + view.lookup.serviceName + "..."
                        color: Ui.Palette.secondaryText
                        font.pixelSize: 13
                    }
                }
                RandomCardBox {
                    Layout.fillWidth: true
                    visible: view.lookup.hasLoadingReviewCard
                    lookup: view.lookup
                    card: view.lookup.loadingReviewCard
                }
            }
        }

        // ready
        ColumnLayout {
            visible: view.phase === Ui.ViewStates.Ready
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12
            ScrollView {
                id: resultScroller
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                LookupResultCard {
                    width: resultScroller.availableWidth
                    lookup: view.lookup
                    text: view.phase === Ui.ViewStates.Ready ? view.lookup.text : ""
                    draft: view.lookup.draft
                }
            }
            RowLayout {
                spacing: 10
                OrlPrimaryButton {
                    implicitWidth: Math.max(92, implicitContentWidth + 24)
                    leftPadding: 12
                    rightPadding: 12
                    text: view.lookup.saveSucceeded ? "✓" : "加入生词本"
                    font.pixelSize: view.lookup.saveSucceeded ? 15 : 14
                    Accessible.name: view.lookup.saveSucceeded ? "已加入生词本" : "加入生词本"
                    onClicked: view.lookup.saveLookupResult()
                }
                OrlSecondaryButton {
                    text: "生词本"
                    onClicked: view.lookup.showLibrary()
                }
                PlainLabel {
                    visible: view.lookup.sourceLabel.length > 0
                    text: "来自" + view.lookup.sourceLabel
                    color: Ui.Palette.secondaryText
                    font.pixelSize: 11
                }
                OrlIconButton {
                    visible: view.lookup.sourceLabel.length > 0
                    glyph: "↻"
                    tip: "用 " + view.lookup.serviceName + " 重新查询"
                    onClicked: view.lookup.refreshLookup()
                }
            }
        }

        // failed
        ColumnLayout {
            visible: view.phase === Ui.ViewStates.Failed
            Layout.fillWidth: true
            spacing: 10
            SelectableText {
                Layout.fillWidth: true
                visible: text.length > 0
                text: view.phase === Ui.ViewStates.Failed ? view.lookup.text : ""
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            SelectableText {
                Layout.fillWidth: true
                text: view.lookup.message
                color: Ui.Palette.failure
                font.pixelSize: 14
            }
            ManualInputRow {
                id: failedInput
                Layout.fillWidth: true
                lookup: view.lookup
            }
            RowLayout {
                spacing: 10
                Button {
                    text: "重试读取选中文本"
                    onClicked: view.lookup.retrySelection()
                }
                Button {
                    text: "打开设置"
                    onClicked: view.lookup.showSettings()
                }
            }
        }

        Item {
            Layout.fillHeight: true
            visible: view.phase === Ui.ViewStates.Idle || view.phase === Ui.ViewStates.Failed
        }
    }
}
