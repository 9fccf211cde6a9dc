import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Velk
import Velk.Core

// The registration dialog; the controller makes the checks (RegisterDialogState).
Popup {
    id: dialog
    objectName: "registerDialog"
    modal: true
    focus: true
    anchors.centerIn: T.Overlay.overlay
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    width: 480
    height: 380
    padding: 0
    background: Rectangle { color: "white"; radius: 16 }

    RegisterDialogState {
        id: form
        onCloseRequested: dialog.close()
    }

    readonly property int fieldWidth: 416

    contentItem: ColumnLayout {
        spacing: 18
        Item { Layout.preferredHeight: 14 }
        Text {
            textFormat: Text.PlainText
            objectName: "dialogTitle"
            Layout.alignment: Qt.AlignHCenter
            text: "注册 Velk下载器 账号"
            font.pixelSize: 20
            color: Theme.textPrimary
        }
        Item { Layout.fillHeight: true }
        AccountField {
            objectName: "emailInput"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: dialog.fieldWidth
            label: "邮箱地址"
            maximumLength: form.maxEmailLength
            focus: true
            onTextChanged: form.email = text
        }
        AccountField {
            objectName: "passwordInput"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: dialog.fieldWidth
            label: "密码"
            maximumLength: form.maxPasswordLength
            echoMode: TextInput.Password
            passwordCharacter: "•"
            onTextChanged: form.password = text
            onAccepted: form.submit()
        }
        Item { Layout.fillHeight: true }
        DialogButton {
            objectName: "registerButton"
            Layout.alignment: Qt.AlignHCenter
            text: "注册"
            accent: Theme.bad
            busy: form.busy
            enabled: !form.busy
            onClicked: form.submit()
        }
        Item { Layout.preferredHeight: 14 }
    }
}
