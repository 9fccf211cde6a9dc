import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk
import Velk.Core

// The card of one search result.
Rectangle {
    id: card
    objectName: "searchResultScreen"
    property searchResult result
    radius: 10
    color: "white"

    SearchResultScreenState { id: cardState; result: card.result }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            Image {
                anchors.fill: parent
                visible: cardState.thumbSource.startsWith("data:")
                source: visible ? cardState.thumbSource : ""
                fillMode: Image.PreserveAspectCrop
            }
            MCacheNetWorkImage {
                anchors.fill: parent
                visible: !cardState.thumbSource.startsWith("data:")
                url: visible ? cardState.thumbSource : ""
            }
            RowLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: 4
                anchors.rightMargin: 4
                anchors.bottomMargin: 8
                Text { Layout.fillWidth: true; Layout.preferredWidth: 0; text: cardState.sizeText; elide: Text.ElideRight; color: "white"; font.pixelSize: 10; style: Text.Outline; styleColor: "#66000000" }
                Text { Layout.fillWidth: true; Layout.preferredWidth: 0; text: cardState.durationText; elide: Text.ElideLeft; horizontalAlignment: Text.AlignRight; color: "white"; font.pixelSize: 10; style: Text.Outline; styleColor: "#66000000" }
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            Text {
                id: titleText
                anchors.fill: parent
                text: card.result.title
                font.pixelSize: 14
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
            HoverHandler { id: titleHover }
            ToolTip.visible: titleHover.hovered
            ToolTip.text: titleText.text
        }
        Repeater {
            model: [["分辨率", cardState.resolutionText], ["大小", cardState.sizeText], ["时长", cardState.durationText]]
            RowLayout {
                required property var modelData
                Layout.fillWidth: true
                Text { text: modelData[0]; font.pixelSize: 12; color: Theme.textSecondary }
                Text { Layout.fillWidth: true; Layout.preferredWidth: 0; text: modelData[1]; elide: Text.ElideLeft; horizontalAlignment: Text.AlignRight; font.pixelSize: 12 }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Text { text: "地址"; font.pixelSize: 12; color: Theme.textSecondary }
            Text {
                objectName: "addressText"
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
                text: card.result.id
                color: Theme.pill
                font.pixelSize: 12
                HoverHandler { id: addressHover }
                ToolTip.visible: addressHover.hovered
                ToolTip.text: "点击复制"
                TapHandler { onTapped: cardState.copyAddress() }
            }
        }
        // The two buttons at the ends of the line; in a narrow card they give way
        // rather than spill out of it.
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            CardButton { objectName: "localDownButton"; text: "本地下载"; onClicked: cardState.localDown() }
            Item { Layout.fillWidth: true; Layout.preferredWidth: 0 }
            CardButton { objectName: "cloudDownButton"; text: "云端下载"; onClicked: cardState.cloudDown() }
        }
    }

    component CardButton: Button {
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.maximumWidth: implicitWidth
        Layout.preferredWidth: implicitWidth
        font.pixelSize: 13
        leftPadding: 10
        rightPadding: 10
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
    }
}
