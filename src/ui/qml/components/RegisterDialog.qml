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

    contentItem: ColumnLayout {
        spacing: 18
        Item { Layout.preferredHeight: 12 }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Velk下载器"
            font.pixelSize: 20
            color: Theme.textPrimary
        }
        AccountField {
            objectName: "emailInput"
            Layout.alignment: Qt.AlignHCenter
            label: "邮箱地址"
            maximumLength: form.maxEmailLength
            focus: true
            onTextChanged: form.email = text
        }
        AccountField {
            objectName: "passwordInput"
            Layout.alignment: Qt.AlignHCenter
            label: "密码"
            maximumLength: form.maxPasswordLength
            echoMode: TextInput.Password
            passwordCharacter: "•"
            onTextChanged: form.password = text
            onAccepted: form.submit()
        }
        Button {
            objectName: "registerButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 200
            Layout.preferredHeight: 30
            enabled: !form.busy
            onClicked: form.submit()
            contentItem: Item {
                Text {
                    anchors.centerIn: parent
                    visible: !form.busy
                    text: "注册"
                    font.pixelSize: 18
                    color: Theme.bad
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    running: form.busy
                    visible: form.busy
                }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
