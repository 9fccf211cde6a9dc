import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Velk
import Velk.Core

// A video message: its thumbnail under a dark veil, the control in the middle (download
// button, progress ring, folder button) and the file's name, size and duration below.
Rectangle {
    id: card
    required property TelegramMainScreenState tg
    property var info: ({})

    readonly property real fileId: info.fileId || 0
    readonly property real thumbFileId: info.thumbFileId || 0
    readonly property bool hasThumb: thumbFileId !== 0
    readonly property string thumbPath: hasThumb ? (tg.thumbPaths[String(thumbFileId)] || "") : ""
    property var record: ({})
    // download button -> ring -> folder button, as the record says
    readonly property string control: record.isDownloadingCompleted === true ? "folder"
                                      : (record.isDownloadingActive === true ? "ring" : "download")

    property real maxWidth: 400
    readonly property bool sized: info.width > 0 && info.height > 0
    readonly property real fit: sized ? Math.min(1, maxWidth / info.width) : 1
    width: sized ? info.width * fit : Math.min(300, maxWidth)
    // Never so low that the name and sizes along the bottom run into the control.
    height: Math.max(150, sized ? info.height * fit : 170)
    radius: 8
    clip: true
    color: "#2B2F36"

    Component.onCompleted: {
        if (info.messageId === undefined)
            return;
        record = tg.showVideo(info.messageId);
        if (hasThumb)
            tg.showVideoThumbnail(info.messageId);
    }
    Connections {
        target: card.tg.downloadMaps
        function onRecordChanged(id) {
            if (id === card.fileId)
                card.record = card.tg.downloadMaps.get(id);
        }
    }

    RoundImage {
        objectName: "tgVideoThumb"
        anchors.fill: parent
        radius: card.radius
        source: card.thumbPath
    }
    BusyIndicator {
        anchors.centerIn: parent
        running: card.hasThumb && card.thumbPath.length === 0
        visible: running
    }
    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: "#66000000"
    }

    // The control.
    Item {
        anchors.centerIn: parent
        width: 48
        height: 48
        Rectangle {
            objectName: "tgVideoDownload"
            anchors.fill: parent
            visible: card.control === "download"
            radius: 24
            color: "#55000000"
            Icon { anchors.centerIn: parent; glyph: Icons.download; size: 28; color: "white" }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: card.tg.downloadVideo(card.info.messageId)
            }
        }
        Shape {
            id: ring
            objectName: "tgVideoRing"
            anchors.fill: parent
            visible: card.control === "ring"
            readonly property real progress: Math.max(0, Math.min(1, Number(card.record.progress) || 0))
            ShapePath {
                strokeColor: "#55FFFFFF"
                strokeWidth: 4
                fillColor: "transparent"
                PathAngleArc { centerX: 24; centerY: 24; radiusX: 20; radiusY: 20; startAngle: 0; sweepAngle: 360 }
            }
            ShapePath {
                strokeColor: "white"
                strokeWidth: 4
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc { centerX: 24; centerY: 24; radiusX: 20; radiusY: 20; startAngle: -90; sweepAngle: 360 * ring.progress }
            }
        }
        Rectangle {
            objectName: "tgVideoFolder"
            anchors.fill: parent
            visible: card.control === "folder"
            radius: 24
            color: "#55000000"
            Icon { anchors.centerIn: parent; glyph: Icons.folderOpen; size: 26; color: "white" }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: Utils.openFolderAndSelectFile(card.record.path)
            }
        }
    }

    // Name, size and duration along the bottom edge.
    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
        spacing: 2
        Text {
            textFormat: Text.PlainText
            objectName: "tgVideoName"
            width: parent.width
            text: card.record.fileName || ""
            color: "white"
            font.pixelSize: 12
            wrapMode: Text.WrapAnywhere
            maximumLineCount: card.height < 170 ? 1 : 2
            elide: Text.ElideRight
        }
        Item {
            width: parent.width
            height: 16
            Text {
                textFormat: Text.PlainText
                objectName: "tgVideoSize"
                anchors.left: parent.left
                text: card.record.sizeStr || ""
                color: "white"
                font.pixelSize: 12
            }
            Text {
                textFormat: Text.PlainText
                objectName: "tgVideoDuration"
                anchors.right: parent.right
                text: card.record.durationStr || ""
                color: "white"
                font.pixelSize: 12
            }
        }
    }
}
