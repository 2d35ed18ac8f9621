pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelvark.Ui as Ui

// "查词服务": which chat service makes the cards, its model and (custom) its address.
ColumnLayout {
    id: section
    required property Ui.ChatServiceSettings chatService
    Layout.fillWidth: true
    spacing: 6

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

    PlainLabel {
        text: "查词服务"
        color: Ui.Palette.primaryText
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }
    ComboBox {
        id: servicePicker
        Layout.preferredWidth: 280
        Accessible.name: "查词服务"
        model: section.chatService.serviceLabels
        currentIndex: section.chatService.serviceIndex
        onActivated: index => section.chatService.chooseService(index)
    }
    Field {
        id: baseUrl
        visible: section.chatService.baseUrlEditable
        placeholderText: "服务地址，例如 https://api.example.com/v1 或 http://127.0.0.1:8000/v1"
        Accessible.name: "服务地址"
        text: section.chatService.baseUrlDraft
        onTextEdited: section.chatService.baseUrlDraft = baseUrl.text
    }
    RowLayout {
        Layout.fillWidth: true
        visible: section.chatService.modelEditable
        spacing: 10
        Field {
            id: model
            placeholderText: section.chatService.defaultModel.length > 0
                             ? "模型（默认 " + section.chatService.defaultModel + "）" : "模型名称"
            Accessible.name: "模型"
            text: section.chatService.modelDraft
            onTextEdited: section.chatService.modelDraft = model.text
        }
        OrlSecondaryButton {
            text: "使用"
            onClicked: section.chatService.applyDrafts()
        }
    }
    Caption {
        text: "模型：" + (section.chatService.modelInUse.length > 0 ? section.chatService.modelInUse : "未设置")
              + (section.chatService.baseUrlInUse.length > 0 ? " · " + section.chatService.baseUrlInUse : "")
    }
    Caption { text: section.chatService.serviceNote }
    Caption {
        visible: section.chatService.message.length > 0
        text: section.chatService.message
        color: section.chatService.messageIsFailure ? Ui.Palette.failure : Ui.Palette.secondaryText
    }
}
