import QtQuick
import Velk
import Velk.Core

// Links dropped on the window (a link, a share text, .txt files of links) go to LinkIntake
// as if pasted; while something is dragged over, the window says what a drop does.
DropArea {
    id: area
    objectName: "linkDropArea"
    keys: ["text/plain", "text/uri-list"]
    onDropped: drop => {
        LinkIntake.takeDrop(drop.hasText ? drop.text : "", drop.hasUrls ? drop.urls : []);
        drop.acceptProposedAction();
    }
    Rectangle {
        anchors.fill: parent
        visible: area.containsDrag
        color: "#CCF5F6F8"
        border.width: 2
        border.color: Theme.pill
        radius: 8
        Column {
            anchors.centerIn: parent
            spacing: 8
            Icon { anchors.horizontalCenter: parent.horizontalCenter; glyph: Icons.link; size: 40; color: Theme.pill }
            Text {
                textFormat: Text.PlainText
                anchors.horizontalCenter: parent.horizontalCenter
                text: "松开即可解析链接"
                font.pixelSize: 18
                color: Theme.pill
            }
            Text {
                textFormat: Text.PlainText
                anchors.horizontalCenter: parent.horizontalCenter
                text: "链接、分享文字或 .txt 链接列表；多个链接会依次解析"
                font.pixelSize: 12
                color: Theme.textSecondary
            }
        }
    }
}
