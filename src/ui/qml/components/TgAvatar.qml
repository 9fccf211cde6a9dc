import QtQuick
import QtQuick.Controls.Basic
import Velk
import Velk.Core

// A chat's picture in a `size` square: its photo cut to a circle once downloaded (a spinner
// until then), or a circle in the title's colour with the title's first character.
Item {
    id: avatar
    required property TelegramMainScreenState tg
    // The chat, its title and its big photo's file id (0 without a photo).
    property real chatId: 0
    property string title: ""
    property real fileId: 0
    property real size: 55
    width: size
    height: size

    readonly property bool hasPhoto: fileId !== 0
    property var record: ({})
    readonly property bool done: record.isDownloadingCompleted === true && (record.path || "").length > 0

    // Asked again whenever the chat is drawn anew, until the photo is whole.
    function refresh() {
        record = hasPhoto && tg ? tg.showChatPhoto(chatId) : {};
    }
    // Once both inputs have settled (they change together when the selected chat does).
    onChatIdChanged: Qt.callLater(refresh)
    onFileIdChanged: Qt.callLater(refresh)
    Component.onCompleted: refresh()
    Connections {
        target: avatar.hasPhoto ? avatar.tg.downloadMaps : null
        function onRecordChanged(id) {
            if (id === avatar.fileId)
                avatar.record = avatar.tg.downloadMaps.get(id);
        }
    }

    Rectangle {
        objectName: "tgAvatarCircle"
        anchors.fill: parent
        visible: !avatar.hasPhoto
        radius: width / 2
        color: avatar.tg.colorFromName(avatar.title)
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: avatar.tg.firstCharacter(avatar.title)
            color: "white"
            font.pixelSize: avatar.size * 0.42
        }
    }
    RoundImage {
        objectName: "tgAvatarPhoto"
        anchors.fill: parent
        visible: avatar.hasPhoto && avatar.done
        circle: true
        source: avatar.done ? avatar.record.path : ""
    }
    BusyIndicator {
        anchors.fill: parent
        running: avatar.hasPhoto && !avatar.done
        visible: running
    }
}
