import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk
import Velk.Core

// One chat of the list: avatar, title (with the channel mark) and a preview of its last
// message. Blue when selected, light grey under the mouse.
Rectangle {
    id: row
    objectName: "tgChatRow"
    required property TelegramMainScreenState tg
    // The row's view from the chat list: id, title, photoFileId, channel, and the preview's
    // kind, text, message id and thumbnail data.
    property var preview: ({})
    property bool selected: false
    property bool hovered: false
    signal tapped()
    signal hoverMoved(bool inside)

    onPreviewChanged: avatar.refresh()

    readonly property color secondary: selected ? "white" : "#8A8F99"

    height: 71
    color: selected ? "#42A5F5" : (hovered ? "#EEEEEE" : "transparent")

    TgAvatar {
        id: avatar
        tg: row.tg
        chatId: row.preview.id || 0
        title: row.preview.title || ""
        fileId: row.preview.photoFileId || 0
        x: 8
        anchors.verticalCenter: parent.verticalCenter
    }
    Column {
        anchors.left: avatar.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        height: 55
        // buildChatTitle
        Row {
            width: parent.width
            height: 28
            spacing: 4
            TgChannelIcon {
                id: channelMark
                objectName: "tgChannelIcon"
                visible: row.preview.channel === true
                light: row.selected
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                textFormat: Text.PlainText
                objectName: "tgChatTitle"
                width: parent.width - (channelMark.visible ? channelMark.width + parent.spacing : 0)
                anchors.verticalCenter: parent.verticalCenter
                text: row.preview.title || ""
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 15
                color: row.selected ? "white" : "black"
            }
        }
        // buildSessionContent
        Row {
            width: parent.width
            height: 27
            spacing: 4
            readonly property bool hasThumb: (row.preview.kind === "photo" || row.preview.kind === "video")
                                             && (row.preview.thumbData || "").length > 0
            Item {
                id: thumbBox
                visible: parent.hasThumb
                width: row.preview.kind === "video" ? 30 : 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter
                Loader {
                    anchors.fill: parent
                    active: thumbBox.visible
                    sourceComponent: RoundImage {
                        objectName: "tgPreviewThumb"
                        image: row.tg.miniThumbImage(row.preview.messageId, row.preview.thumbData)
                        radius: row.preview.kind === "video" ? 4 : 0
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    visible: row.preview.kind === "video"
                    anchors.centerIn: parent
                    text: Icons.play
                    font.family: Icons.family
                    font.pixelSize: 12
                    color: "white"
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "tgPreviewText"
                width: parent.width - (thumbBox.visible ? thumbBox.width + parent.spacing : 0)
                anchors.verticalCenter: parent.verticalCenter
                text: row.preview.text || ""
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                color: row.secondary
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.tapped()
        onContainsMouseChanged: row.hoverMoved(containsMouse)
    }
}
