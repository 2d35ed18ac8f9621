pragma ComponentBehavior: Bound
import QtQuick
import Kelvark.Ui as Ui

// Read-only text the user can select and copy; wraps, never truncates.
TextEdit {
    readOnly: true
    selectByMouse: true
    selectByKeyboard: true
    activeFocusOnPress: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    color: Ui.Palette.primaryText
    selectionColor: Ui.Palette.accent
    selectedTextColor: "black"
}
