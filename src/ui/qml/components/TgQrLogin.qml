import QtQuick
import QtQuick.Controls.Basic
import Velk
import Velk.Core

// Sign-in by QR code: the code of `link` (a spinner until there is one), the heading and
// the three steps.
Column {
    id: panel
    property string link: ""
    spacing: 16

    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 200
        height: 200
        QrCode {
            id: code
            objectName: "tgQrCode"
            anchors.fill: parent
            visible: panel.link.length > 0
            text: panel.link
            color: "#111111"
            background: "white"
            margin: 8
            roundEyes: true
        }
        BusyIndicator {
            objectName: "tgQrBusy"
            anchors.centerIn: parent
            running: panel.link.length === 0
            visible: running
        }
    }
    Text {
        textFormat: Text.PlainText
        anchors.horizontalCenter: parent.horizontalCenter
        text: "通过二维码登录"
        font.pixelSize: 24
        font.bold: true
        color: Theme.textPrimary
    }
    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        Repeater {
            model: ["1.在手机上打开Telegram", "2.转到\"设备设置\">>连接桌面设备", "3.将手机对准此屏幕以确认登录"]
            Text {
                textFormat: Text.PlainText
                required property string modelData
                text: modelData
                font.pixelSize: 15
                lineHeight: 2
                color: Theme.textPrimary
            }
        }
    }
    Button {
        objectName: "tgPhoneLogin"
        anchors.horizontalCenter: parent.horizontalCenter
        flat: true
        text: "通过电话号码登录"
        font.pixelSize: 14
        palette.buttonText: "#2481CC"
        onClicked: Notifier.showToast("没做,但放着好看,😂,请通过二维码登录")
    }
}
