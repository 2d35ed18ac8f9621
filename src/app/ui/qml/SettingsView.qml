pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelvark.Ui as Ui

// Appearance, permissions, keys, speech, the library file, sync and the privacy notes.
Page {
    id: view
    required property Ui.SettingsController settings
    required property Ui.ChatServiceSettings chatService
    required property Ui.SpeechSettings speech
    required property Ui.SyncSettings sync
    required property Ui.Appearance appearance
    required property Ui.DesktopIntegration desktop
    focus: true
    palette.window: Ui.Palette.surface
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
    background: Rectangle { color: Ui.Palette.surface }
    // Return is the default action, "保存", in a field too: the fields pass it on to here.
    Keys.onReturnPressed: view.settings.saveAPIKey()
    Keys.onEnterPressed: view.settings.saveAPIKey()
    Keys.onEscapePressed: view.Window.window.close()
    // Without a key the window opens in its field: the key can be pasted at once.
    Window.onVisibilityChanged: {
        if (view.Window.visibility !== Window.Hidden && view.settings.apiKeyDraft.length === 0 && !view.chatService.isLocal)
            deepSeekKey.forceActiveFocus();
    }

    component Headline: PlainLabel {
        color: Ui.Palette.primaryText
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }
    component Caption: PlainLabel {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: Ui.Palette.secondaryText
        font.pixelSize: 11
    }
    component Field: TextField {
        id: field
        Layout.fillWidth: true
        color: Ui.Palette.primaryText
        placeholderTextColor: Ui.Palette.secondaryText
        background: Rectangle {
            radius: 6
            color: Ui.Palette.raisedSurface
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? Ui.Palette.accent : Ui.Palette.border
        }
    }
    component Disclosure: ColumnLayout {
        id: group
        property string title
        property bool expanded: false
        default property alias content: holder.data
        Layout.fillWidth: true
        spacing: 6
        Button {
            flat: true
            padding: 2
            text: (group.expanded ? "▾ " : "▸ ") + group.title
            font.pixelSize: 13
            font.weight: Font.DemiBold
            onClicked: group.expanded = !group.expanded
            Keys.onReturnPressed: group.expanded = !group.expanded
        }
        ColumnLayout {
            id: holder
            Layout.fillWidth: true
            Layout.leftMargin: 14
            visible: group.expanded
            spacing: 8
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            x: Math.max(0, (scroller.availableWidth - width) / 2)
            width: 520
            spacing: 18

            Item { Layout.preferredHeight: 6 }
            PlainLabel {
                text: "设置"
                color: Ui.Palette.primaryText
                font.pixelSize: 28
                font.bold: true
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: appearance.implicitHeight + 28
                radius: 8
                color: Ui.Palette.raisedSurface
                ColumnLayout {
                    id: appearance
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 10
                    Headline { text: "外观" }
                    TabBar {
                        id: themePicker
                        Layout.fillWidth: true
                        Accessible.name: "外观模式"
                        currentIndex: view.appearance.themeMode
                        background: Rectangle {
                            radius: 6
                            color: Ui.Palette.surface
                        }
                        Repeater {
                            model: ["跟随系统", "Dark（深色模式）", "日间模式"]
                            delegate: TabButton {
                                id: segment
                                required property string modelData
                                required property int index
                                text: segment.modelData
                                onClicked: view.appearance.setThemeMode(segment.index)
                                contentItem: PlainLabel {
                                    text: segment.text
                                    font.pixelSize: 13
                                    color: segment.checked ? "black" : Ui.Palette.primaryText
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                }
                                background: Rectangle {
                                    radius: 6
                                    color: segment.checked ? Ui.Palette.accent : "transparent"
                                    border.width: segment.visualFocus ? 2 : 0
                                    border.color: Ui.Palette.primaryText
                                }
                            }
                        }
                    }
                    Caption { text: "跟随系统会根据桌面的外观设置（深色或浅色）自动切换。" }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                Headline { text: "系统权限" }
                PlainLabel {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: (view.settings.accessibilityTrusted ? "● " : "○ ")
                          + "请确认桌面的辅助功能接口（AT-SPI）已经打开，Quillmere English 用它读取选中文字。"
                          + (view.settings.accessibilityTrusted ? "（已打开）" : "（未打开）")
                    color: Ui.Palette.secondaryText
                    font.pixelSize: 13
                }
                Caption {
                    text: "辅助功能接口用于读取其他应用里的选中文字；读不到时会使用 X11 的选中内容。"
                          + view.settings.hotKeyText + " 本身由系统全局热键处理。"
                }
                Caption { text: "当前会话：" + view.settings.sessionType }
                RowLayout {
                    spacing: 10
                    OrlSecondaryButton {
                        text: "打开辅助功能设置"
                        onClicked: view.settings.openAccessibilitySettings()
                    }
                    OrlSecondaryButton {
                        text: "我已打开，继续使用"
                        onClicked: view.settings.confirmAccessibility()
                    }
                }
                PlainLabel {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: view.settings.sessionType === "Wayland"
                          ? "鼠标悬停取词会截取指针附近的屏幕区域；Wayland 会话里只能截取 X11 窗口，在 Wayland 窗口里请先选中英文再查。"
                          : "鼠标悬停取词会截取指针附近的屏幕区域；X11 会话不需要额外的屏幕录制授权。"
                    color: Ui.Palette.secondaryText
                    font.pixelSize: 13
                }
            }

            ChatServiceSection { chatService: view.chatService }
            StartupSection { desktop: view.desktop }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Headline { text: view.settings.serviceName + " API Key" }
                Field {
                    id: deepSeekKey
                    echoMode: TextInput.Password
                    placeholderText: view.chatService.keyPlaceholder
                    Accessible.name: view.settings.serviceName + " API Key"
                    text: view.settings.apiKeyDraft
                    onTextEdited: view.settings.apiKeyDraft = deepSeekKey.text
                }
                Caption { text: "密钥会保存在系统钥匙串（Secret Service）。" }
                Caption {
                    visible: view.settings.settingsMessage.length > 0
                    text: view.settings.settingsMessage
                    color: view.settings.settingsMessageIsFailure ? Ui.Palette.failure : Ui.Palette.secondaryText
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Headline { text: "快捷键" }
                PlainLabel {
                    text: view.settings.hotKeyText
                    color: Ui.Palette.primaryText
                    font.pixelSize: 14
                }
                Caption { text: view.desktop.hotKeyCaption }
                WaylandHotKeySection { Layout.fillWidth: true; hotKey: view.settings.waylandHotKey }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Headline { text: "ElevenLabs 发音" }
                Field {
                    id: elevenLabsKey
                    echoMode: TextInput.Password
                    placeholderText: "ElevenLabs API Key"
                    Accessible.name: "ElevenLabs API Key"
                    text: view.speech.elevenLabsAPIKeyDraft
                    onTextEdited: view.speech.elevenLabsAPIKeyDraft = elevenLabsKey.text
                }
                Caption { text: "Bella - Professional, Bright, Warm · Eleven Flash v2.5 · 美式英语 · MP3 44.1 kHz / 128 kbps" }
                Caption { text: "语速 0.75 · 稳定度 0.60 · 相似度 0.75 · Speaker Boost 开启" }
                RowLayout {
                    spacing: 10
                    OrlSecondaryButton {
                        text: view.speech.isTestingElevenLabs ? "连接中..." : "连接并使用 Bella"
                        enabled: !view.speech.isTestingElevenLabs
                        onClicked: view.speech.connectElevenLabs()
                    }
                    OrlSecondaryButton {
                        text: "试听"
                        onClicked: view.speech.auditionVoice()
                    }
                }
                Caption {
                    visible: view.speech.elevenLabsMessage.length > 0
                    text: view.speech.elevenLabsMessage
                    color: view.speech.elevenLabsMessageIsFailure ? Ui.Palette.failure : Ui.Palette.secondaryText
                }
                Caption { text: "第一次联网生成后会保存在本机；以后同一文本和参数直接播放缓存。网络失败时自动使用系统本地语音。" }
                RowLayout {
                    spacing: 10
                    OrlSecondaryButton {
                        text: view.speech.isPrefetchingSpeech ? "正在缓存..." : "缓存全部生词与句子"
                        enabled: !view.speech.isPrefetchingSpeech
                        onClicked: view.speech.startSpeechPrefetch()
                    }
                    OrlSecondaryButton {
                        visible: view.speech.isPrefetchingSpeech
                        text: "停止"
                        onClicked: view.speech.stopSpeechPrefetch()
                    }
                }
                ProgressBar {
                    id: prefetchBar
                    Layout.fillWidth: true
                    visible: view.speech.isPrefetchingSpeech || view.speech.speechPrefetchProgress > 0
                    from: 0
                    to: 1
                    value: view.speech.speechPrefetchProgress
                    background: Rectangle {
                        implicitHeight: 6
                        radius: 3
                        color: Ui.Palette.border
                    }
                    contentItem: Item {
                        implicitHeight: 6
                        Rectangle {
                            width: prefetchBar.visualPosition * parent.width
                            height: parent.height
                            radius: 3
                            color: Ui.Palette.accent
                        }
                    }
                }
                Caption {
                    visible: view.speech.speechPrefetchMessage.length > 0
                    text: view.speech.speechPrefetchMessage
                    color: view.speech.speechPrefetchMessageIsFailure ? Ui.Palette.failure : Ui.Palette.secondaryText
                }
                Disclosure {
                    visible: view.speech.speechVoiceOptions.length > 0
                    title: "系统本地语音（离线兜底）"
                    expanded: true
                    ComboBox {
                        id: voicePicker
                        Layout.preferredWidth: 280
                        Accessible.name: "发音声音"
                        model: view.speech.speechVoiceOptions
                        textRole: "label"
                        valueRole: "id"
                        currentIndex: view.speech.speechVoiceIndex
                        onActivated: view.speech.setSpeechVoiceIdentifier(voicePicker.currentValue)
                        // The style's delegate would render markup in a voice's name.
                        delegate: ItemDelegate {
                            id: voice
                            required property var modelData
                            required property int index
                            width: ListView.view.width
                            text: voice.modelData.label || ""
                            highlighted: voicePicker.highlightedIndex === voice.index
                            font.weight: voicePicker.currentIndex === voice.index ? Font.DemiBold : Font.Normal
                            contentItem: PlainLabel {
                                text: voice.text
                                font: voice.font
                                elide: Text.ElideRight
                                verticalAlignment: Text.AlignVCenter
                                color: voice.highlighted ? voicePicker.palette.highlightedText : voicePicker.palette.text
                            }
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Headline { text: "本地生词库" }
                SelectableText {
                    Layout.fillWidth: true
                    text: view.settings.libraryPath
                    color: Ui.Palette.secondaryText
                    font.pixelSize: 11
                }
                SelectableText {
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: view.settings.storageStatus
                    color: Ui.Palette.failure
                    font.pixelSize: 11
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    OrlSecondaryButton {
                        text: "复制全部卡片为 Markdown"
                        enabled: !view.settings.isCopyingMarkdown
                        onClicked: view.settings.copyLibraryMarkdown()
                    }
                    Caption {
                        visible: text.length > 0
                        text: view.settings.markdownMessage
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Headline { text: "WebDAV 同步" }
                Field {
                    id: syncServer
                    placeholderText: "https://dav.example.com/remote.php/dav/files/me"
                    Accessible.name: "服务器地址"
                    text: view.sync.serverURLDraft
                    onTextEdited: view.sync.serverURLDraft = syncServer.text
                }
                Field {
                    id: syncFolder
                    placeholderText: "文件夹（例如 Quillmere）"
                    Accessible.name: "文件夹"
                    text: view.sync.folderDraft
                    onTextEdited: view.sync.folderDraft = syncFolder.text
                }
                Field {
                    id: syncUser
                    placeholderText: "用户名"
                    Accessible.name: "用户名"
                    text: view.sync.userNameDraft
                    onTextEdited: view.sync.userNameDraft = syncUser.text
                }
                Field {
                    id: syncPassword
                    echoMode: TextInput.Password
                    placeholderText: "密码（保存在系统钥匙串）"
                    Accessible.name: "密码"
                    text: view.sync.passwordDraft
                    onTextEdited: view.sync.passwordDraft = syncPassword.text
                }
                Caption { text: "远程服务器需要 https；只有本机地址可以使用 http。" }
                RowLayout {
                    spacing: 10
                    OrlSecondaryButton {
                        text: "保存同步设置"
                        onClicked: view.sync.applyDrafts()
                    }
                    OrlSecondaryButton {
                        text: "立即同步"
                        onClicked: view.sync.syncNow()
                    }
                }
                Caption {
                    visible: view.sync.message.length > 0
                    text: view.sync.message
                    color: view.sync.messageIsFailure ? Ui.Palette.failure : Ui.Palette.secondaryText
                }
                Caption {
                    visible: view.sync.status.length > 0
                    text: view.sync.status
                }
            }

            Disclosure {
                title: "隐私说明"
                Caption { text: "API Key 和同步密码保存在系统钥匙串中。词卡与发音缓存始终先保存在本机；设置了 WebDAV 同步服务器时再同步到你自己的 WebDAV 文件夹。未设置 WebDAV 不影响查词、保存和复习，以后设置时会与云端合并。" }
                Caption {
                    text: view.chatService.isLocal
                          ? "查词时，选中的文字只发送给这台电脑上的 " + view.settings.serviceName + "，不经过互联网；需要生成高质量发音时，对应文字会发送给 ElevenLabs，它使用你自己提供的 API Key，并受它的隐私政策约束。"
                          : "查词时，选中的文字会发送给 " + view.settings.serviceName + " 生成解释；需要生成高质量发音时，对应文字会发送给 ElevenLabs。两项服务都使用你自己提供的 API Key，并受各自的隐私政策约束。"
                }
                Caption { text: "Quillmere English 不投放广告、不进行跨应用跟踪，也不出售个人数据。" }
                Caption { text: view.settings.versionText }
            }

            RowLayout {
                spacing: 10
                OrlSecondaryButton {
                    text: "测试连接"
                    enabled: !view.settings.isTestingConnection
                    onClicked: view.settings.testDeepSeekConnection()
                }
                OrlPrimaryButton {
                    text: "保存"
                    onClicked: view.settings.saveAPIKey()
                }
                // The key's message again, where the buttons that set it are.
                Caption {
                    visible: text.length > 0
                    text: view.settings.settingsMessage
                    color: view.settings.settingsMessageIsFailure ? Ui.Palette.failure : Ui.Palette.secondaryText
                }
            }
            Item { Layout.preferredHeight: 24 }
        }
    }
}
