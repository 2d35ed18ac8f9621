pragma ComponentBehavior: Bound
import QtQuick
import Kelvark.Ui as Ui

// Same-root words, synonyms and antonyms side by side; empty groups are left out.
Column {
    id: view
    required property var relatedWords
    property bool compact: false
    readonly property var groups: {
        const words = view.relatedWords || {};
        const all = [{ title: "同词根", words: words.sameRoot || [] },
                     { title: "近义词", words: words.synonyms || [] },
                     { title: "反义词", words: words.antonyms || [] }];
        return all.filter(group => group.words.length > 0);
    }
    spacing: view.compact ? 6 : 8
    visible: view.groups.length > 0
    PlainLabel {
        text: "相关词"
        color: Ui.Palette.primaryText
        font.pixelSize: view.compact ? 13 : 15
        font.weight: Font.DemiBold
    }
    Row {
        id: groupRow
        spacing: 14
        width: view.width
        Repeater {
            model: view.groups
            delegate: Column {
                id: group
                required property var modelData
                spacing: 4
                width: (groupRow.width - groupRow.spacing * (view.groups.length - 1)) / Math.max(1, view.groups.length)
                PlainLabel {
                    text: group.modelData.title
                    color: Ui.Palette.secondaryText
                    font.pixelSize: 11
                }
                Repeater {
                    model: group.modelData.words
                    delegate: PlainLabel {
                        required property string modelData
                        width: group.width
                        wrapMode: Text.Wrap
                        text: modelData
                        color: Ui.Palette.primaryText
                        font.pixelSize: view.compact ? 12 : 13
                    }
                }
            }
        }
    }
}
