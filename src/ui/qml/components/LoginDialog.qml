import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Velk
import Velk.Core

// The sign-in dialog. Checks, the busy flag and the call to the controller live in
// LoginDialogState; this file lays them out.
Popup {
    id: dialog
    objectName: "loginDialog"
    modal: true
    focus: true
    anchors.centerIn: T.Overlay.overlay
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    width: 480
    height: 380
    padding: 0
    background: Rectangle { color: "white"; radius: 16 }

    LoginDialogState {
        id: form
        onCloseRequested: dialog.close()
    }

    // Inputs and buttons share one width, so their edges line up.
    readonly property int fieldWidth: 416

    contentItem: ColumnLayout {
        spacing: 18
        Item { Layout.preferredHeight: 14 }
        Text {
            textFormat: Text.PlainText
            objectName: "dialogTitle"
            Layout.alignment: Qt.AlignHCenter
            text: "登录 Velk下载器"
            font.pixelSize: 20
            color: Theme.textPrimary
        }
        // Why the dialog opened by itself (a download that needs a sign-in).
        Text {
            objectName: "loginReason"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: dialog.fieldWidth
            visible: text.length > 0
            text: AccountDialogs.loginReason
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: Theme.pill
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
            onAccepted: form.submit()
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
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: dialog.fieldWidth
            spacing: dialog.fieldWidth - 400
            DialogButton {
                objectName: "toRegisterButton"
                text: "注册"
                accent: Theme.bad
                busy: form.busy
                enabled: !form.busy
                onClicked: form.openRegister()
            }
            DialogButton {
                objectName: "loginButton"
                text: "登录"
                filled: true
                enabled: !form.busy
                onClicked: form.submit()
            }
        }
        Item { Layout.preferredHeight: 14 }
    }
}
