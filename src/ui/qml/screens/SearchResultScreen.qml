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
            // The size and the duration over the picture: on a dark band, readable over a light
            // picture or the light placeholder alike.
            Rectangle {
                objectName: "cardOverlayBand"
                visible: cardState.sizeText.length > 0 || cardState.durationText.length > 0
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 26
                gradient: Gradient {
                    GradientStop { position: 0.0; color: "#00000000" }
                    GradientStop { position: 1.0; color: "#99000000" }
                }
            }
            RowLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: 4
                anchors.rightMargin: 4
                anchors.bottomMargin: 8
                Text { textFormat: Text.PlainText; Layout.fillWidth: true; Layout.preferredWidth: 0; text: cardState.sizeText; elide: Text.ElideRight; color: "white"; font.pixelSize: 10; style: Text.Outline; styleColor: "#66000000" }
                Text { textFormat: Text.PlainText; Layout.fillWidth: true; Layout.preferredWidth: 0; text: cardState.durationText; elide: Text.ElideLeft; horizontalAlignment: Text.AlignRight; color: "white"; font.pixelSize: 10; style: Text.Outline; styleColor: "#66000000" }
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            Text {
                id: titleText
                textFormat: Text.PlainText
                anchors.fill: parent
                text: card.result.title
                font.pixelSize: 14
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
            HoverHandler { id: titleHover }
            PlainToolTip { visible: titleHover.hovered; text: titleText.text }
        }
        Repeater {
            model: [["分辨率", cardState.resolutionText], ["大小", cardState.sizeText], ["时长", cardState.durationText]]
            RowLayout {
                required property var modelData
                objectName: "cardLine"
                // An unknown value (分辨率 0X0, no size) leaves its line out.
                visible: modelData[1].length > 0
                Layout.fillWidth: true
                Text { textFormat: Text.PlainText; text: modelData[0]; font.pixelSize: 12; color: Theme.textSecondary }
                Text { textFormat: Text.PlainText; Layout.fillWidth: true; Layout.preferredWidth: 0; text: modelData[1]; elide: Text.ElideLeft; horizontalAlignment: Text.AlignRight; font.pixelSize: 12 }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Text { textFormat: Text.PlainText; text: "地址"; font.pixelSize: 12; color: Theme.textSecondary }
            Text {
                textFormat: Text.PlainText
                objectName: "addressText"
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
                // The link the user gave (what 复制 copies); the service's id only when there is none.
                text: card.result.sourceUrl.length > 0 ? card.result.sourceUrl : card.result.id
                color: Theme.pill
                font.pixelSize: 12
                // Reached with Tab (framed); Enter or Space copies, as a click does.
                activeFocusOnTab: true
                readonly property bool focusFrame: activeFocus
                Keys.onReturnPressed: cardState.copyAddress()
                Keys.onEnterPressed: cardState.copyAddress()
                Keys.onSpacePressed: cardState.copyAddress()
                HoverHandler { id: addressHover; cursorShape: Qt.PointingHandCursor }
                ToolTip.visible: addressHover.hovered || activeFocus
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
