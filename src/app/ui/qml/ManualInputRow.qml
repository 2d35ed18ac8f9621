pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelvark.Ui as Ui

// The hand-typed lookup: a field growing from one to five lines and the "查询" button.
// Return submits; Shift+Return starts a new line.
RowLayout {
    id: row
    required property Ui.LookupController lookup
    property alias field: input
    spacing: 10

    ScrollView {
        id: scroller
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Layout.preferredHeight: Math.min(input.implicitHeight, input.lineHeight * 5 + input.topPadding + input.bottomPadding)
        TextArea {
            id: input
            readonly property real lineHeight: fontMetrics.lineSpacing
            placeholderText: "输入或粘贴要查询的词、短语或句子"
            placeholderTextColor: Ui.Palette.secondaryText
            color: Ui.Palette.primaryText
            selectionColor: Ui.Palette.accent
            selectedTextColor: "black"
            wrapMode: TextArea.Wrap
            // Pasted rich text arrives as plain text too.
            textFormat: TextEdit.PlainText
            font.pixelSize: 14
            text: row.lookup.manualLookupText
            onTextChanged: row.lookup.manualLookupText = input.text
            Keys.onReturnPressed: event => {
                if (event.modifiers & Qt.ShiftModifier)
                    event.accepted = false;
                else
                    row.lookup.submitManualText();
            }
            Keys.onEnterPressed: row.lookup.submitManualText()
            background: Rectangle {
                radius: 6
                color: Ui.Palette.raisedSurface
                border.width: input.activeFocus ? 2 : 1
                border.color: input.activeFocus ? Ui.Palette.accent : Ui.Palette.border
            }
            FontMetrics {
                id: fontMetrics
                font: input.font
            }
        }
    }
    OrlPrimaryButton {
        Layout.alignment: Qt.AlignTop
        text: "查询"
        enabled: row.lookup.canSubmit
        onClicked: row.lookup.submitManualText()
    }
}
