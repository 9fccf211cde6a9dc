import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt.labs.lottieqt
import Velk
import Velk.Core

// The side drawer's content: the signed-in user, credits, version and sign-out, over two
// animations that play only while the drawer is out.
Rectangle {
    id: drawer
    required property TelegramMainScreenState tg
    property bool playing: false
    signal closeRequested()

    width: 320
    color: "white"

    // Backdrop along the bottom edge.
    Item {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 160
        clip: true
        Repeater {
            model: [{ "src": "qrc:/assets/images/lottie1.json", "h": 160 },
                    { "src": "qrc:/assets/images/lottie5.json", "h": 80 }]
            LottieAnimation {
                id: anim
                required property var modelData
                objectName: "tgLottie"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                source: modelData.src
                autoPlay: false
                loops: LottieAnimation.Infinite
                readonly property bool shouldPlay: drawer.playing && status === LottieAnimation.Ready
                onShouldPlayChanged: shouldPlay ? anim.play() : anim.stop()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 24
        anchors.bottomMargin: 12
        spacing: 8

        // The user: picture in a grey ring (a placeholder until there is one), names.
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 66
            height: 66
            radius: 33
            color: "white"
            border.color: "#C8CCD2"
            border.width: 3
            RoundImage {
                objectName: "tgMyAvatar"
                anchors.centerIn: parent
                width: 60
                height: 60
                circle: true
                visible: drawer.tg.myAvatarPath.length > 0
                source: drawer.tg.myAvatarPath
            }
            Rectangle {
                objectName: "tgMyAvatarPlaceholder"
                anchors.centerIn: parent
                width: 60
                height: 60
                radius: 30
                visible: drawer.tg.myAvatarPath.length === 0
                color: "#E4E7EB"
                Icon { anchors.centerIn: parent; glyph: Icons.account; size: 36; color: "#A0A6AE" }
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "tgMyName"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: drawer.width - 24
            text: drawer.tg.myFirstName + " " + drawer.tg.myLastName
            elide: Text.ElideRight
            font.pixelSize: 16
            color: Theme.textPrimary
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.line }
        Item { Layout.fillHeight: true }

        Text {
            textFormat: Text.PlainText
            Layout.leftMargin: 20
            text: "Powered by TDLib"
            font.pixelSize: 13
            color: "#2481CC"
        }
        Text {
            id: credit
            textFormat: Text.PlainText
            objectName: "tgCredit"
            Layout.leftMargin: 20
            Layout.maximumWidth: drawer.width - 40
            text: "作者 Velk · t.me/velk_downloader"
            elide: Text.ElideRight
            font.pixelSize: 13
            color: "#2481CC"
            ToolTip.visible: creditArea.containsMouse
            ToolTip.text: "添加作者,反馈问题"
            MouseArea {
                id: creditArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    drawer.tg.copyAuthorLink();
                    drawer.closeRequested();
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            Layout.leftMargin: 20
            text: "版本 0.0.2"
            font.pixelSize: 13
            color: Theme.textSecondary
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.line }
        Rectangle {
            objectName: "tgLogOut"
            Layout.fillWidth: true
            height: 40
            color: logOutArea.containsMouse ? "#FFF1F1" : "transparent"
            Row {
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Icon { glyph: Icons.logout; size: 18; color: Theme.bad; anchors.verticalCenter: parent.verticalCenter }
                Text { textFormat: Text.PlainText; text: "退出登录"; font.pixelSize: 14; color: Theme.bad; anchors.verticalCenter: parent.verticalCenter }
            }
            MouseArea {
                id: logOutArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: drawer.tg.signOut()
            }
        }
        Item { Layout.preferredHeight: 60 }
    }
}
