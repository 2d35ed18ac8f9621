pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelvark.Ui as Ui

// The library window: sections, search, the card list, the review entry and the detail.
Page {
    id: view
    required property Ui.LibraryController library
    required property Ui.WindowActions actions
    // The window's Anki entries; none in a view shown without it.
    property Ui.AnkiController anki
    // Absent where a window shows the library without its statistics.
    property Ui.StatisticsController statistics: null
    readonly property bool statisticsShown: view.statistics !== null && view.statistics.shown
    palette.window: Ui.Palette.pageBackground
    palette.windowText: Ui.Palette.primaryText
    palette.text: Ui.Palette.primaryText
    palette.base: Ui.Palette.raisedSurface
    palette.button: Ui.Palette.raisedSurface
    palette.buttonText: Ui.Palette.primaryText
    palette.highlight: Ui.Palette.accent
    palette.highlightedText: "black"
    palette.mid: Ui.Palette.pressedSurface
    palette.light: Ui.Palette.raisedSurface
    palette.dark: Ui.Palette.border
    background: Rectangle { color: Ui.Palette.pageBackground }
    header: LibraryMenuBar {
        actions: view.actions
        anki: view.anki
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // What to do first (no key yet, nothing looked up yet), and a hot key that does not work.
        Rectangle {
            Layout.fillWidth: true
            visible: view.library.startHint.length > 0 || view.library.hotKeyMessage.length > 0
            implicitHeight: hints.height + 20
            color: Ui.Palette.raisedSurface
            Column {
                id: hints
                x: 16
                y: 10
                width: parent.width - 32
                spacing: 6
                Item {
                    width: hints.width
                    height: Math.max(hint.implicitHeight, openSettings.visible ? openSettings.implicitHeight : 0)
                    visible: view.library.startHint.length > 0
                    PlainLabel {
                        id: hint
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - (openSettings.visible ? openSettings.width + 10 : 0)
                        wrapMode: Text.Wrap
                        text: view.library.startHint
                        color: Ui.Palette.primaryText
                        font.pixelSize: 13
                    }
                    // Built once a key is found missing: with a key, as most starts have, it
                    // never shows, and its bold label alone costs glyphs of another face.
                    Loader {
                        id: openSettings
                        readonly property bool shown: view.library.apiKeyMissing
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: openSettings.shown
                        onShownChanged: openSettings.build()
                        Component.onCompleted: openSettings.build()
                        function build() {
                            if (openSettings.shown && openSettings.status === Loader.Null)
                                openSettings.setSource("OrlPrimaryButton.qml", {
                                    "text": "打开设置"
                                });
                        }
                        Connections {
                            target: openSettings.item as OrlPrimaryButton
                            function onClicked() {
                                view.actions.openSettings();
                            }
                        }
                    }
                }
                PlainLabel {
                    width: hints.width
                    visible: text.length > 0
                    wrapMode: Text.Wrap
                    text: view.library.hotKeyMessage
                    color: Ui.Palette.failure
                    font.pixelSize: 12
                }
            }
        }

        // Built the first time a sending or an export has something to say, then kept.
        Loader {
            id: ankiStrip
            readonly property bool shown: view.anki !== null && (view.anki.sending || view.anki.message.length > 0)
            Layout.fillWidth: true
            visible: ankiStrip.shown
            onShownChanged: ankiStrip.build()
            Component.onCompleted: ankiStrip.build()
            function build() {
                if (ankiStrip.shown && ankiStrip.status === Loader.Null)
                    ankiStrip.setSource("AnkiStatusStrip.qml", {
                        "anki": view.anki
                    });
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: 270
                Layout.minimumWidth: 240
                Layout.maximumWidth: 290
                color: Ui.Palette.surface

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0

                    TabBar {
                        id: sections
                        Layout.fillWidth: true
                        Layout.margins: 12
                        currentIndex: view.library.librarySection
                        onCurrentIndexChanged: view.library.librarySection = sections.currentIndex
                        background: Rectangle {
                            radius: 6
                            color: Ui.Palette.raisedSurface
                        }
                        Repeater {
                            model: ["生词本", "已删除"]
                            delegate: TabButton {
                                id: tab
                                required property string modelData
                                required property int index
                                text: tab.modelData
                                contentItem: PlainLabel {
                                    text: tab.text
                                    font.pixelSize: 13
                                    font.weight: tab.checked ? Font.DemiBold : Font.Normal
                                    color: Ui.Palette.primaryText
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                }
                                background: Rectangle {
                                    radius: 6
                                    color: tab.checked ? Ui.Palette.pressedSurface : "transparent"
                                    border.width: tab.visualFocus ? 2 : 0
                                    border.color: Ui.Palette.accent
                                }
                            }
                        }
                    }

                    TextField {
                        id: search
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        placeholderText: view.library.librarySection === Ui.ViewStates.Active ? "搜索生词本" : "搜索已删除"
                        placeholderTextColor: Ui.Palette.secondaryText
                        color: Ui.Palette.primaryText
                        text: view.library.query
                        onTextEdited: view.library.query = search.text
                        Keys.onDownPressed: list.forceActiveFocus()
                        background: Rectangle {
                            radius: 6
                            color: Ui.Palette.raisedSurface
                            border.width: search.activeFocus ? 2 : 1
                            border.color: search.activeFocus ? Ui.Palette.accent : Ui.Palette.border
                        }
                    }

                    ListView {
                        id: list
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.topMargin: 8
                        clip: true
                        activeFocusOnTab: true
                        reuseItems: true
                        model: view.library.visibleCards
                        currentIndex: view.library.selectedRow
                        keyNavigationEnabled: true
                        highlightMoveDuration: 0
                        ScrollBar.vertical: ScrollBar {}
                        // Arrow keys move the selection; the space bar pronounces it.
                        Keys.onUpPressed: view.library.selectedID = (view.library.visibleCards.idAt(Math.max(0, list.currentIndex - 1)))
                        Keys.onDownPressed: view.library.selectedID = (view.library.visibleCards.idAt(Math.min(list.count - 1, list.currentIndex + 1)))
                        delegate: ItemDelegate {
                            id: row
                            required property string cardId
                            required property string headword
                            required property string chineseDefinition
                            readonly property bool selected: row.ListView.isCurrentItem
                            width: ListView.view.width
                            padding: 4
                            leftPadding: 8
                            focusPolicy: Qt.NoFocus
                            // The keyboard follows the click: the space bar then pronounces the
                            // card instead of typing a blank into the search field.
                            onClicked: {
                                list.forceActiveFocus(Qt.MouseFocusReason);
                                view.library.selectCard(row.cardId);
                                if (view.statistics)
                                    view.statistics.close();
                            }
                            background: Rectangle {
                                color: row.selected ? Ui.Palette.pressedSurface : "transparent"
                                // The focus ring: where the arrow keys and the space bar act.
                                border.width: row.selected && list.activeFocus ? 2 : 0
                                border.color: Ui.Palette.accent
                            }
                            contentItem: RowLayout {
                                spacing: 8
                                Rectangle {
                                    implicitWidth: 3
                                    implicitHeight: 36
                                    radius: 1.5
                                    color: row.selected ? Ui.Palette.accent : "transparent"
                                }
                                ColumnLayout {
                                    spacing: 2
                                    Layout.fillWidth: true
                                    PlainLabel {
                                        Layout.fillWidth: true
                                        text: row.headword
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        font.pixelSize: 15
                                        font.weight: Font.DemiBold
                                        color: row.selected ? Ui.Palette.accent : Ui.Palette.primaryText
                                    }
                                    PlainLabel {
                                        Layout.fillWidth: true
                                        text: row.chineseDefinition
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        font.pixelSize: 11
                                        color: Ui.Palette.secondaryText
                                    }
                                }
                            }
                        }
                    }

                    ReviewEntryButton {
                        Layout.fillWidth: true
                        Layout.margins: 12
                        library: view.library
                    }

                    OrlSecondaryButton {
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.bottomMargin: 12
                        visible: view.statistics !== null
                        text: view.statisticsShown ? "返回卡片" : "学习统计"
                        Accessible.name: "学习统计"
                        onClicked: {
                            if (view.statisticsShown)
                                view.statistics.close();
                            else
                                view.statistics.show();
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillHeight: true
                implicitWidth: 1
                color: Ui.Palette.border
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                // Both panes are built the first time they show, then kept: most starts show
                // neither, and each costs more memory than the rest of the window. (Loaded by
                // file: this Qt cannot hand a bound inline component to a Loader.)
                Loader {
                    id: statisticsPane
                    readonly property bool shown: view.statisticsShown
                    anchors.fill: parent
                    visible: statisticsPane.shown
                    onShownChanged: statisticsPane.build()
                    Component.onCompleted: statisticsPane.build()
                    function build() {
                        if (statisticsPane.shown && statisticsPane.status === Loader.Null)
                            statisticsPane.setSource("StatisticsView.qml", {
                                "statistics": view.statistics
                            });
                    }
                }

                Loader {
                    id: detailPane
                    readonly property bool shown: view.library.hasSelection && !view.statisticsShown
                    anchors.fill: parent
                    visible: detailPane.shown
                    onShownChanged: detailPane.build()
                    Component.onCompleted: detailPane.build()
                    function build() {
                        if (detailPane.shown && detailPane.status === Loader.Null)
                            detailPane.setSource("CardDetailView.qml", {
                                "library": view.library,
                                "card": view.library.shownCard
                            });
                    }
                    Binding {
                        target: detailPane.item
                        property: "card"
                        value: view.library.shownCard
                        when: detailPane.item !== null
                    }
                }

                Column {
                    anchors.centerIn: parent
                    visible: !view.library.hasSelection && !view.statisticsShown
                    spacing: 10
                    PlainLabel {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "▤"
                        font.pixelSize: 40
                        color: Ui.Palette.secondaryText
                    }
                    PlainLabel {
                        anchors.horizontalCenter: parent.horizontalCenter
                        // A large library shows while it is still being read.
                        text: view.library.loadingText.length > 0 ? view.library.loadingText : "没有选择卡片"
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: Ui.Palette.primaryText
                    }
                }
            }
        }
    }
}
