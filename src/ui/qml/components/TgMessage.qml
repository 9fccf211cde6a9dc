import QtQuick
import QtQuick.Controls.Basic
import Velk
import Velk.Core

// One entry of the message list, on the right for the user's own messages and on the left
// for everyone else's.
Item {
    id: entry
    objectName: "tgMessage"
    required property TelegramMainScreenState tg
    // The entry's view from the message list: kind, own, text, caption, files and sizes.
    property var info: ({})
    readonly property bool own: info.own === true
    // Half the window for photo captions.
    property real windowWidth: 800
    // A narrow pane (the window at its minimum width) narrows the widest entries.
    readonly property real room: Math.max(80, width - 32)

    implicitHeight: body.height + 8
    height: implicitHeight

    Column {
        id: body
        objectName: "tgMessageBody"
        y: 4
        x: entry.own ? entry.width - width - 16 : 16
        spacing: 4

        Loader {
            anchors.right: entry.own ? parent.right : undefined
            sourceComponent: entry.info.kind === "video" ? videoView
                           : entry.info.kind === "photo" ? photoView
                           : entry.info.kind === "text" ? textView : otherView
        }
        Text {
            textFormat: Text.PlainText
            objectName: "tgMessageCaption"
            anchors.right: entry.own ? parent.right : undefined
            visible: (entry.info.caption || "").length > 0
            text: entry.info.caption || ""
            width: Math.min(implicitWidth, entry.info.kind === "photo" ? entry.windowWidth / 2 : 400, entry.room)
            wrapMode: Text.Wrap
            maximumLineCount: entry.info.kind === "photo" ? 10 : 100000
            elide: Text.ElideRight
            horizontalAlignment: entry.own ? Text.AlignRight : Text.AlignLeft
            font.pixelSize: 14
            color: Theme.textPrimary
        }
    }

    Component {
        id: videoView
        TgVideoCard { tg: entry.tg; info: entry.info; maxWidth: Math.min(400, entry.room) }
    }
    Component {
        id: photoView
        Item {
            id: photo
            readonly property real fileId: entry.info.fileId || 0
            property var record: ({})
            readonly property bool done: record.isDownloadingCompleted === true && (record.path || "").length > 0
            readonly property real w: entry.info.width > 0 ? entry.info.width : 300
            readonly property real h: entry.info.height > 0 ? entry.info.height : 300
            readonly property real k: Math.min(1, Math.min(300, entry.room) / w, 300 / h)
            width: w * k
            height: h * k
            Component.onCompleted: if (entry.info.messageId !== undefined) record = entry.tg.showMessagePhoto(entry.info.messageId)
            Connections {
                target: entry.tg.downloadMaps
                function onRecordChanged(id) {
                    if (id === photo.fileId)
                        photo.record = entry.tg.downloadMaps.get(id);
                }
            }
            RoundImage {
                objectName: "tgMessagePhoto"
                anchors.fill: parent
                radius: 8
                source: photo.done ? photo.record.path : ""
            }
            BusyIndicator {
                anchors.centerIn: parent
                running: !photo.done
                visible: running
            }
            MouseArea {
                anchors.fill: parent
                enabled: photo.done
                cursorShape: Qt.PointingHandCursor
                onClicked: Utils.openFolderAndSelectFile(photo.record.path)
            }
        }
    }
    Component {
        id: textView
        Rectangle {
            objectName: "tgTextBubble"
            readonly property real widest: Math.min(300, entry.room) - 24
            width: Math.min(bubbleText.implicitWidth, widest) + 24
            height: bubbleText.height + 16
            radius: 10
            color: "white"
            Text {
                id: bubbleText
                textFormat: Text.PlainText
                x: 12
                y: 8
                width: Math.min(implicitWidth, parent.widest)
                text: entry.info.text || ""
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: Theme.textPrimary
            }
        }
    }
    Component {
        id: otherView
        Text {
            textFormat: Text.PlainText
            objectName: "tgOtherMessage"
            text: "其他消息"
            font.pixelSize: 13
            color: "#666666"
        }
    }
}
