pragma ComponentBehavior: Bound
import QtQuick
import Kelvark.Ui as Ui

// One example sentence and its Chinese rendering; nothing when both are blank.
Column {
    id: view
    required property var example
    property bool compact: false
    readonly property string english: (view.example && view.example.english ? view.example.english : "").trim()
    readonly property string chinese: (view.example && view.example.chinese ? view.example.chinese : "").trim()
    spacing: view.compact ? 3 : 4
    visible: view.english.length > 0 || view.chinese.length > 0
    SelectableText {
        width: view.width
        visible: view.english.length > 0
        text: view.english
        font.pixelSize: view.compact ? 13 : 14
    }
    SelectableText {
        width: view.width
        visible: view.chinese.length > 0
        text: view.chinese
        font.pixelSize: view.compact ? 12 : 13
        color: Ui.Palette.secondaryText
    }
}
