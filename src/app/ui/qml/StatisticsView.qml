pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelvark.Ui as Ui

// "学习统计": stages, the due forecast, the answers of the last 90 days and the streak.
Item {
    id: view
    // May be absent (a library window without statistics): the view then shows nothing.
    property Ui.StatisticsController statistics: null
    readonly property string loadingText: view.statistics ? view.statistics.loadingText : ""
    readonly property bool isEmpty: view.statistics ? view.statistics.isEmpty : true
    readonly property string logStatus: view.statistics ? view.statistics.logStatus : ""
    readonly property int currentStreak: view.statistics ? view.statistics.currentStreak : 0
    readonly property int todayCount: view.statistics ? view.statistics.todayCount : 0
    readonly property int recentReviewCount: view.statistics ? view.statistics.recentReviewCount : 0
    readonly property int longestStreak: view.statistics ? view.statistics.longestStreak : 0
    readonly property string streakText: view.statistics ? view.statistics.streakText : ""
    readonly property int activeCount: view.statistics ? view.statistics.activeCount : 0
    readonly property var stages: view.statistics ? view.statistics.stages : []
    readonly property int forecastTotal: view.statistics ? view.statistics.forecastTotal : 0
    readonly property var forecast: view.statistics ? view.statistics.forecast : []
    readonly property var heatMapMonths: view.statistics ? view.statistics.heatMapMonths : []
    readonly property var heatMap: view.statistics ? view.statistics.heatMap : []

    component SectionTitle: PlainLabel {
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: Ui.Palette.primaryText
    }

    component Figure: Rectangle {
        id: figure
        property string value
        property string caption
        Layout.fillWidth: true
        implicitHeight: 62
        radius: 8
        color: Ui.Palette.raisedSurface
        border.width: 1
        border.color: Ui.Palette.border
        Accessible.role: Accessible.StaticText
        Accessible.name: figure.caption + " " + figure.value
        Column {
            anchors.centerIn: parent
            spacing: 4
            PlainLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                text: figure.value
                font.pixelSize: 21
                font.weight: Font.DemiBold
                color: Ui.Palette.primaryText
            }
            PlainLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                text: figure.caption
                font.pixelSize: 12
                color: Ui.Palette.secondaryText
            }
        }
    }

    RowLayout {
        id: top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 20
        PlainLabel {
            Layout.fillWidth: true
            text: "学习统计"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: Ui.Palette.primaryText
        }
        PlainLabel {
            visible: !view.isEmpty
            text: view.streakText
            font.pixelSize: 13
            color: Ui.Palette.secondaryText
        }
    }

    // the library or the log still being read: the figures follow
    PlainLabel {
        anchors.centerIn: parent
        visible: view.loadingText.length > 0
        text: view.loadingText
        font.pixelSize: 15
        color: Ui.Palette.secondaryText
    }

    Column {
        anchors.centerIn: parent
        visible: view.isEmpty && view.loadingText.length === 0
        spacing: 10
        PlainLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "▦"
            font.pixelSize: 40
            color: Ui.Palette.secondaryText
        }
        PlainLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "还没有可统计的内容"
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Ui.Palette.primaryText
        }
        PlainLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "保存卡片并开始复习后，这里会显示你的进度。"
            font.pixelSize: 13
            color: Ui.Palette.secondaryText
        }
        PlainLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: text.length > 0
            text: view.logStatus
            font.pixelSize: 12
            color: Ui.Palette.failure
        }
    }

    Flickable {
        id: scroller
        visible: !view.isEmpty && view.loadingText.length === 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 12
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight + 20
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            x: 20
            width: scroller.width - 40
            spacing: 10

            PlainLabel {
                Layout.fillWidth: true
                visible: text.length > 0
                wrapMode: Text.Wrap
                text: view.logStatus
                font.pixelSize: 12
                color: Ui.Palette.failure
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Figure {
                    value: view.currentStreak + " 天"
                    caption: "连续学习"
                }
                Figure {
                    value: view.todayCount
                    caption: "今天复习"
                }
                Figure {
                    value: view.recentReviewCount
                    caption: "近 90 天复习"
                }
                Figure {
                    value: view.longestStreak + " 天"
                    caption: "最长连续"
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 24

            ColumnLayout {
                Layout.preferredWidth: 1
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4
            SectionTitle {
                text: "卡片阶段 · 共 " + view.activeCount + " 张"
            }
            Repeater {
                model: view.stages
                delegate: RowLayout {
                    id: stageRow
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 10
                    Accessible.role: Accessible.StaticText
                    Accessible.name: stageRow.modelData.label + " " + stageRow.modelData.count + " 张"
                    PlainLabel {
                        Layout.preferredWidth: 44
                        text: stageRow.modelData.label
                        font.pixelSize: 12
                        color: Ui.Palette.secondaryText
                    }
                    Item {
                        Layout.fillWidth: true
                        implicitHeight: 12
                        Rectangle {
                            anchors.fill: parent
                            radius: 4
                            color: Ui.Palette.raisedSurface
                        }
                        Rectangle {
                            width: Math.max(stageRow.modelData.count > 0 ? 4 : 0, parent.width * stageRow.modelData.fraction)
                            height: parent.height
                            radius: 4
                            color: Ui.Palette.accent
                        }
                    }
                    PlainLabel {
                        Layout.preferredWidth: 36
                        horizontalAlignment: Text.AlignRight
                        text: stageRow.modelData.count
                        font.pixelSize: 12
                        font.family: "monospace"
                        color: Ui.Palette.primaryText
                    }
                }
            }

            }

            ColumnLayout {
                Layout.preferredWidth: 1
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4
            SectionTitle {
                text: "未来 30 天到期 · 共 " + view.forecastTotal + " 张"
            }
            Item {
                id: chart
                Layout.fillWidth: true
                implicitHeight: 150
                readonly property real slot: chart.width / Math.max(1, view.forecast.length)
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    y: 120
                    height: 1
                    color: Ui.Palette.border
                }
                Repeater {
                    model: view.forecast
                    delegate: Item {
                        id: bar
                        required property var modelData
                        required property int index
                        x: bar.index * chart.slot
                        width: chart.slot
                        height: chart.height
                        Accessible.role: Accessible.StaticText
                        Accessible.name: bar.modelData.label + " 到期 " + bar.modelData.count + " 张"
                        PlainLabel {
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.bottom: column.top
                            anchors.bottomMargin: 2
                            visible: bar.modelData.count > 0 && chart.slot >= 16
                            text: bar.modelData.count
                            font.pixelSize: 9
                            color: Ui.Palette.secondaryText
                        }
                        Rectangle {
                            id: column
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 120 - height
                            width: Math.max(2, chart.slot - 4)
                            height: bar.modelData.count > 0 ? Math.max(2, 100 * bar.modelData.fraction) : 0
                            radius: 2
                            color: bar.index === 0 ? Ui.Palette.failure : Ui.Palette.accent
                        }
                        PlainLabel {
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 126
                            visible: bar.index % 7 === 0
                            text: bar.modelData.label
                            font.pixelSize: 10
                            color: Ui.Palette.secondaryText
                        }
                    }
                }
            }

            }
            }

            SectionTitle {
                Layout.topMargin: 4
                text: "最近 90 天"
            }
            Item {
                id: heat
                Layout.fillWidth: true
                readonly property int cell: 13
                readonly property int gap: 3
                readonly property int labelWidth: 22
                implicitHeight: 18 + 7 * (heat.cell + heat.gap) + 24
                Repeater {
                    model: view.heatMapMonths
                    delegate: PlainLabel {
                        id: month
                        required property var modelData
                        x: heat.labelWidth + month.modelData.column * (heat.cell + heat.gap)
                        y: 0
                        text: month.modelData.label
                        font.pixelSize: 10
                        color: Ui.Palette.secondaryText
                    }
                }
                Repeater {
                    model: ["一", "三", "五", "日"]
                    delegate: PlainLabel {
                        id: weekday
                        required property string modelData
                        required property int index
                        x: 0
                        y: 18 + [0, 2, 4, 6][weekday.index] * (heat.cell + heat.gap)
                        text: weekday.modelData
                        font.pixelSize: 10
                        color: Ui.Palette.secondaryText
                    }
                }
                Repeater {
                    model: view.heatMap
                    delegate: Rectangle {
                        id: day
                        required property var modelData
                        x: heat.labelWidth + day.modelData.column * (heat.cell + heat.gap)
                        y: 18 + day.modelData.row * (heat.cell + heat.gap)
                        width: heat.cell
                        height: heat.cell
                        radius: 3
                        color: day.modelData.level === 0 ? Ui.Palette.raisedSurface : Ui.Palette.accent
                        opacity: [1, 0.35, 0.55, 0.78, 1][day.modelData.level]
                        border.width: day.modelData.level === 0 ? 1 : 0
                        border.color: Ui.Palette.border
                        Accessible.role: Accessible.StaticText
                        Accessible.name: day.modelData.label
                        ToolTip.visible: dayHover.hovered
                        ToolTip.text: day.modelData.label
                        HoverHandler {
                            id: dayHover
                        }
                    }
                }
                Row {
                    x: heat.labelWidth
                    y: 18 + 7 * (heat.cell + heat.gap) + 6
                    spacing: 4
                    PlainLabel {
                        text: "少"
                        font.pixelSize: 10
                        color: Ui.Palette.secondaryText
                    }
                    Repeater {
                        model: [0, 1, 2, 3, 4]
                        delegate: Rectangle {
                            id: swatch
                            required property int modelData
                            width: 10
                            height: 10
                            radius: 2
                            anchors.verticalCenter: parent.verticalCenter
                            color: swatch.modelData === 0 ? Ui.Palette.raisedSurface : Ui.Palette.accent
                            opacity: [1, 0.35, 0.55, 0.78, 1][swatch.modelData]
                            border.width: swatch.modelData === 0 ? 1 : 0
                            border.color: Ui.Palette.border
                        }
                    }
                    PlainLabel {
                        text: "多"
                        font.pixelSize: 10
                        color: Ui.Palette.secondaryText
                    }
                }
            }
        }
    }
}
