import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Velk
import Velk.Core

// The Bilibili QR sign-in: the code of `parseState.qrUrl`, "我已登录", and what went
// wrong with a way to a fresh code. Closing it (also by a click outside) ends the poll.
Popup {
    id: dialog
    objectName: "biliLoginDialog"
    property PubUrlParseScreenState parseState: null
    modal: true
    focus: true
    anchors.centerIn: T.Overlay.overlay
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    width: 260
    height: 260
    padding: 0
    background: Rectangle { color: "white"; radius: 12 }

    readonly property bool loading: parseState ? parseState.qrLoading : true
    readonly property string message: parseState ? parseState.qrMessage : ""

    onClosed: if (parseState) parseState.closeBiliLogin()

    contentItem: Item {
        BusyIndicator {
            objectName: "biliQrBusy"
            anchors.centerIn: parent
            visible: dialog.loading
            running: visible && dialog.visible
        }
        ColumnLayout {
            anchors.fill: parent
            anchors.bottomMargin: 12
            spacing: 4
            visible: !dialog.loading
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                QrCode {
                    id: code
                    objectName: "biliQrCode"
                    anchors.centerIn: parent
                    width: Math.min(parent.width, parent.height)
                    height: width
                    text: dialog.parseState ? dialog.parseState.qrUrl : ""
                    color: "black"
                    background: "transparent"
                    margin: 10
                    roundEyes: false
                    opacity: dialog.message === "" ? 1 : 0.25
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "biliQrMessage"
                    anchors.centerIn: parent
                    width: parent.width - 24
                    visible: dialog.message !== ""
                    text: dialog.message
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.bad
                    font.pixelSize: 16
                    font.bold: true
                }
            }
            Button {
                objectName: dialog.message === "" ? "biliLoggedInButton" : "biliRefreshQrButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 120
                Layout.preferredHeight: 30
                text: dialog.message === "" ? "我已登录" : "刷新二维码"
                font.pixelSize: 14
                onClicked: {
                    if (!dialog.parseState)
                        return
                    if (dialog.message === "")
                        dialog.parseState.getWebCookie()
                    else
                        dialog.parseState.getBiliQrcode()
                }
            }
        }
    }
}
