import QtQuick
import QtQuick.Layouts
import Velk

// The feed: two rows of five cards. Both rows always fit: the cells (0.7 as wide as high)
// are sized by the page's width or height, whichever is shorter, and the grid is centred.
Item {
    id: feed
    required property var model
    signal itemTapped(int index)

    GridView {
        id: grid
        objectName: "feedGrid"
        anchors.horizontalCenter: parent.horizontalCenter
        interactive: false
        width: cellWidth * 5
        height: parent.height
        cellWidth: Math.floor(Math.min(parent.width / 5, parent.height / 2 * 0.7))
        cellHeight: Math.floor(cellWidth / 0.7)
        model: feed.model
        delegate: Item {
            id: card
            required property int index
            required property string title
            required property string cover
            required property string size
            required property string duration
            required property string tags
            required property string source
            required property string logo
            objectName: "feedCard"
            width: grid.cellWidth
            height: grid.cellHeight
            // Reached with Tab too (framed), Enter or Space opens it as a tap on the cover does.
            activeFocusOnTab: true
            readonly property bool focusFrame: activeFocus
            Keys.onReturnPressed: feed.itemTapped(card.index)
            Keys.onEnterPressed: feed.itemTapped(card.index)
            Keys.onSpacePressed: feed.itemTapped(card.index)
            Rectangle {
                anchors.fill: parent
                anchors.margins: 5
                radius: 8
                color: "white"
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 6
                    spacing: 3
                    Item {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Rectangle {
                            anchors.fill: parent
                            radius: 6
                            clip: true
                            color: "transparent"
                            Image { anchors.fill: parent; source: card.cover; fillMode: Image.PreserveAspectCrop }
                            Rectangle { anchors.fill: parent; color: Theme.coverShade; radius: 6 }
                        }
                        Icon { anchors.centerIn: parent; glyph: Icons.playCircle; size: 34; color: Theme.coverIcon }
                        RowLayout {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.margins: 4
                            spacing: 4
                            Text { textFormat: Text.PlainText; text: card.duration; color: "white"; font.pixelSize: 10 }
                            Text { textFormat: Text.PlainText; Layout.fillWidth: true; Layout.preferredWidth: 0; text: card.size; elide: Text.ElideLeft; horizontalAlignment: Text.AlignRight; color: "white"; font.pixelSize: 10 }
                        }
                        TapHandler { onTapped: feed.itemTapped(card.index) }
                    }
                    FeedLine {
                        label: "标题"
                        value: card.title
                    }
                    FeedLine {
                        label: "来源"
                        value: card.source
                        icon: card.logo
                    }
                    FeedLine {
                        label: "标签"
                        value: card.tags
                        valueColor: Theme.pill
                    }
                }
            }
        }
    }

    // A feed line: the label at the left, the value (with its icon) at the right, cut
    // with an ellipsis when the card is narrow.
    component FeedLine: Item {
        id: line
        property string label
        property string value
        property string icon: ""
        property color valueColor: Theme.textPrimary
        Layout.fillWidth: true
        implicitHeight: labelText.implicitHeight
        Text { id: labelText; textFormat: Text.PlainText; text: line.label; font.pixelSize: 11; color: Theme.textSecondary }
        Row {
            anchors.right: parent.right
            spacing: 2
            Image {
                visible: line.icon.length > 0
                anchors.verticalCenter: parent.verticalCenter
                source: line.icon
                width: 10; height: 10
                sourceSize: Qt.size(20, 20)
            }
            Text {
                textFormat: Text.PlainText
                width: Math.min(implicitWidth, line.width - labelText.width - 4 - (line.icon.length > 0 ? 12 : 0))
                text: line.value
                elide: Text.ElideRight
                font.pixelSize: 11
                color: line.valueColor
            }
        }
    }
}
