pragma ComponentBehavior: Bound
import QtQuick
import Kelvark.Ui as Ui

// Same-root words, synonyms and antonyms side by side; empty groups are left out.
Column {
    id: view
    required property var relatedWords
    property bool compact: false
    readonly property var words: view.relatedWords || {}
    // The groups stay made from card to card; an empty one is hidden, and the row places
    // only those shown.
    readonly property int shownGroups: (sameRoot.shown ? 1 : 0) + (synonyms.shown ? 1 : 0) + (antonyms.shown ? 1 : 0)
    spacing: view.compact ? 6 : 8
    visible: view.shownGroups > 0
    PlainLabel {
        text: "相关词"
        color: Ui.Palette.primaryText
        font.pixelSize: view.compact ? 13 : 15
        font.weight: Font.DemiBold
    }
    Row {
        id: groupRow
        readonly property real groupWidth: (groupRow.width - groupRow.spacing * (view.shownGroups - 1))
                                           / Math.max(1, view.shownGroups)
        spacing: 14
        width: view.width
        WordGroup {
            id: sameRoot
            width: groupRow.groupWidth
            compact: view.compact
            title: "同词根"
            words: view.words.sameRoot || []
        }
        WordGroup {
            id: synonyms
            width: groupRow.groupWidth
            compact: view.compact
            title: "近义词"
            words: view.words.synonyms || []
        }
        WordGroup {
            id: antonyms
            width: groupRow.groupWidth
            compact: view.compact
            title: "反义词"
            words: view.words.antonyms || []
        }
    }

    component WordGroup: Column {
        id: group
        required property string title
        required property var words
        required property bool compact
        readonly property bool shown: entries.count > 0
        spacing: 4
        visible: group.shown
        PlainLabel {
            text: group.title
            color: Ui.Palette.secondaryText
            font.pixelSize: 11
        }
        Repeater {
            model: Ui.InPlaceListModel {
                id: entries
                values: group.words
            }
            delegate: PlainLabel {
                required property string value
                width: group.width
                wrapMode: Text.Wrap
                text: value
                color: Ui.Palette.primaryText
                font.pixelSize: group.compact ? 12 : 13
            }
        }
    }
}
