import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk
import Velk.Core

// The site parse page for Bilibili and Douyin links.
Page {
    id: page
    objectName: "pubUrlParseScreen"
    property string url: ""
    property string platform: ""
    background: Rectangle { color: "#F5F6F8" }

    header: TitleBar { isBack: true; title: "" }
    footer: PubBottomBar {}

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12
        BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: true }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: page.url
            color: Theme.textSecondary
            font.pixelSize: 12
            elide: Text.ElideMiddle
            Layout.maximumWidth: Math.min(600, page.width - 40)
        }
    }
}
