import QtQuick
import QtQuick.Controls.Basic
import Velk
import Velk.Core

// A chat's picture in a `size` square: its photo cut to a circle once downloaded (a spinner
// until then), or a circle in the title's colour with the title's first character.
Item {
    id: avatar
    required property TelegramMainScreenState tg
    property var chat: ({})
    property real size: 55
    width: size
    height: size

    readonly property var photoFile: chat && chat.photo ? chat.photo.big : undefined
    readonly property real fileId: photoFile ? photoFile.id : 0
    property var record: ({})
    readonly property bool done: record.isDownloadingCompleted === true && (record.path || "").length > 0

    function refresh() {
        record = photoFile ? tg.showChatPhoto(photoFile) : {};
    }
    onPhotoFileChanged: refresh()
    Component.onCompleted: refresh()
    Connections {
        target: avatar.photoFile ? avatar.tg.downloadMaps : null
        function onRecordChanged(id) {
            if (id === avatar.fileId)
                avatar.record = avatar.tg.downloadMaps.get(id);
        }
    }

    Rectangle {
        objectName: "tgAvatarCircle"
        anchors.fill: parent
        visible: !avatar.photoFile
        radius: width / 2
        color: avatar.tg.colorFromName(avatar.chat ? (avatar.chat.title || "") : "")
        Text {
            anchors.centerIn: parent
            text: avatar.tg.firstCharacter(avatar.chat ? (avatar.chat.title || "") : "")
            color: "white"
            font.pixelSize: avatar.size * 0.42
        }
    }
    RoundImage {
        objectName: "tgAvatarPhoto"
        anchors.fill: parent
        visible: !!avatar.photoFile && avatar.done
        circle: true
        source: avatar.done ? avatar.record.path : ""
    }
    BusyIndicator {
        anchors.fill: parent
        running: !!avatar.photoFile && !avatar.done
        visible: running
    }
}
