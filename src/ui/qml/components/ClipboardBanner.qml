import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk
import Velk.Core

// The offer of a copied link (when "监听剪贴板" is on): parse it, or let it go.
Rectangle {
    id: banner
    objectName: "clipboardBanner"
    property bool allowed: true
    visible: allowed && LinkIntake.offeredLink.length > 0
    implicitHeight: 40
    radius: 20
    color: "#333844"
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 8
        spacing: 8
        Icon { glyph: Icons.clipboard; size: 15; color: "white" }
        Text {
            textFormat: Text.PlainText
            text: "检测到复制的链接"
            font.pixelSize: 13
            color: "white"
        }
        Text {
            textFormat: Text.PlainText
            objectName: "clipboardBannerLink"
            Layout.fillWidth: true
            text: LinkIntake.offeredLink
            elide: Text.ElideMiddle
            font.pixelSize: 12
            color: "#C9D4F2"
        }
        Button {
            objectName: "clipboardParseButton"
            text: "解析"
            implicitHeight: 28
            font.pixelSize: 12
            onClicked: LinkIntake.acceptOffer()
        }
        Icon {
            objectName: "clipboardDismissButton"
            glyph: Icons.close
            size: 15
            color: "white"
            TapHandler { onTapped: LinkIntake.dismissOffer() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
