import QtQuick
import QtQuick.Controls.Basic
import Velk

// The row of platform tiles, lines between their groups and the "100+" tile at the end.
ListView {
    id: strip
    signal tileTapped(string key)

    orientation: ListView.Horizontal
    spacing: 12
    clip: true
    delegate: Item {
        id: tile
        required property string key
        required property string name
        required property string icon
        required property string badge
        required property bool separator
        objectName: separator ? "" : "platformTile"
        width: separator ? 1 : 40
        height: 40
        // Reached with Tab too (framed), Enter or Space taps it.
        activeFocusOnTab: !separator
        readonly property bool focusFrame: activeFocus
        Keys.onReturnPressed: strip.tileTapped(tile.key)
        Keys.onEnterPressed: strip.tileTapped(tile.key)
        Keys.onSpacePressed: strip.tileTapped(tile.key)
        Rectangle {
            visible: tile.separator
            anchors.centerIn: parent
            width: 1; height: 24
            color: Theme.stripLine
        }
        Image {
            visible: tile.icon.length > 0
            anchors.fill: parent
            source: tile.icon
            sourceSize: Qt.size(80, 80)
            smooth: true
        }
        Rectangle {
            visible: tile.badge.length > 0
            anchors.fill: parent
            radius: 20
            color: "white"
            border.color: Theme.tileBorder
            border.width: 2
            Text { textFormat: Text.PlainText; anchors.centerIn: parent; text: tile.badge; font.pixelSize: 11; color: Theme.textSecondary }
        }
        HoverHandler { id: tileHover }
        ToolTip.visible: (tileHover.hovered || tile.activeFocus) && tile.name.length > 0
        ToolTip.text: tile.name
        ToolTip.delay: 300
        TapHandler {
            enabled: !tile.separator
            onTapped: strip.tileTapped(tile.key)
        }
    }
}
