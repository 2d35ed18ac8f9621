pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelvark.Ui as Ui

// The lookup window: a hint, the progress of a lookup, its card, or its failure.
Page {
    id: view
    required property Ui.LookupViewModel appState
    readonly property string status: view.appState.status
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
    onStatusChanged: view.placeFocus()
    Component.onCompleted: view.placeFocus()
    Window.onActiveChanged: {
        if (view.Window.active && (view.status === "idle" || view.status === "failed"))
            view.placeFocus();
    }
    function placeFocus() {
        if (view.status === "idle")
            idleInput.field.forceActiveFocus();
        else if (view.status === "failed")
            failedInput.field.forceActiveFocus();
        else {
            // The page is a focus scope: it would hand the focus straight back to the field.
            idleInput.field.focus = false;
            failedInput.field.focus = false;
            view.forceActiveFocus();
        }
    }
    function defaultAction() {
        if (view.status === "ready")
            view.appState.saveLookupResult();
        else if (view.status !== "loading")
            view.appState.lookupManualText();
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 14

        // idle
        ColumnLayout {
            visible: view.status === "idle"
            Layout.fillWidth: true
            spacing: 12
            PlainLabel {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "选中一个词、短语或句子，然后按 " + view.appState.hotKeyText + "。"
                color: Ui.Palette.secondaryText
                font.pixelSize: 14
            }
            ManualInputRow {
                id: idleInput
                Layout.fillWidth: true
                appState: view.appState
            }
        }

        // loading
        ScrollView {
            visible: view.status === "loading"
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
                            text: view.status === "loading" ? view.appState.text : ""
                            font.pixelSize: 22
                            font.weight: Font.DemiBold
                        }
                        BusyIndicator {
                            running: view.status === "loading"
                            implicitWidth: 24
                            implicitHeight: 24
                        }
                    }
                    PlainLabel {
                        text: "正在查询 DeepSeek..."
                        color: Ui.Palette.secondaryText
                        font.pixelSize: 13
                    }
                }
                RandomCardBox {
                    Layout.fillWidth: true
                    visible: view.appState.hasLoadingReviewCard
                    appState: view.appState
                    card: view.appState.loadingReviewCard
                }
            }
        }

        // ready
        ColumnLayout {
            visible: view.status === "ready"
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
                    appState: view.appState
                    text: view.status === "ready" ? view.appState.text : ""
                    draft: view.appState.draft
                }
            }
            RowLayout {
                spacing: 10
                OrlPrimaryButton {
                    implicitWidth: Math.max(92, implicitContentWidth + 24)
                    leftPadding: 12
                    rightPadding: 12
                    text: view.appState.saveSucceeded ? "✓" : "加入生词本"
                    font.pixelSize: view.appState.saveSucceeded ? 15 : 14
                    Accessible.name: view.appState.saveSucceeded ? "已加入生词本" : "加入生词本"
                    onClicked: view.appState.saveLookupResult()
                }
                OrlSecondaryButton {
                    text: "生词本"
                    onClicked: view.appState.showLibrary()
                }
                PlainLabel {
                    visible: view.appState.sourceLabel.length > 0
                    text: "来自" + view.appState.sourceLabel
                    color: Ui.Palette.secondaryText
                    font.pixelSize: 11
                }
                OrlIconButton {
                    visible: view.appState.sourceLabel.length > 0
                    glyph: "↻"
                    tip: "用 DeepSeek 重新查询"
                    onClicked: view.appState.refreshLookup()
                }
            }
        }

        // failed
        ColumnLayout {
            visible: view.status === "failed"
            Layout.fillWidth: true
            spacing: 10
            SelectableText {
                Layout.fillWidth: true
                visible: text.length > 0
                text: view.status === "failed" ? view.appState.text : ""
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            SelectableText {
                Layout.fillWidth: true
                text: view.appState.message
                color: Ui.Palette.failure
                font.pixelSize: 14
            }
            ManualInputRow {
                id: failedInput
                Layout.fillWidth: true
                appState: view.appState
            }
            RowLayout {
                spacing: 10
                Button {
                    text: "重试读取选中文本"
                    onClicked: view.appState.retrySelection()
                }
                Button {
                    text: "打开设置"
                    onClicked: view.appState.showSettings()
                }
                Button {
                    text: "打开屏幕录制权限"
                    onClicked: view.appState.openScreenCaptureSettings()
                }
            }
        }

        Item {
            Layout.fillHeight: true
            visible: view.status === "idle" || view.status === "failed"
        }
    }
}
