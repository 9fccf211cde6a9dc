import QtQuick
import QtQuick.Layouts
import Velk

// The resource square's heading and its category names.
RowLayout {
    id: square
    required property var categories
    signal categoryTapped(string name)

    spacing: 14
    Icon { glyph: Icons.square; size: 16; color: Theme.accent }
    Text { textFormat: Text.PlainText; text: "资源广场"; font.pixelSize: 15; font.bold: true; color: Theme.textPrimary }
    Item { Layout.fillWidth: true }
    Repeater {
        model: square.categories
        Text {
            id: category
            textFormat: Text.PlainText
            required property string modelData
            objectName: "categoryLink"
            text: modelData
            activeFocusOnTab: true
            readonly property bool focusFrame: activeFocus
            Keys.onReturnPressed: square.categoryTapped(modelData)
            Keys.onEnterPressed: square.categoryTapped(modelData)
            Keys.onSpacePressed: square.categoryTapped(modelData)
            color: Theme.pill
            font.pixelSize: 13
            TapHandler { onTapped: square.categoryTapped(parent.modelData) }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
