import QtQuick

// An open-folder glyph drawn from two shapes, so it needs no icon font.
Item {
    id: icon
    property color color: "#555"
    property real size: 16
    implicitWidth: size
    implicitHeight: size
    Rectangle {
        x: icon.size * 0.06; y: icon.size * 0.18
        width: icon.size * 0.38; height: icon.size * 0.16
        radius: 1
        color: "transparent"
        border.color: icon.color
        border.width: Math.max(1.2, icon.size / 12)
    }
    Rectangle {
        x: icon.size * 0.06; y: icon.size * 0.3
        width: icon.size * 0.88; height: icon.size * 0.56
        radius: 2
        color: "transparent"
        border.color: icon.color
        border.width: Math.max(1.2, icon.size / 12)
    }
}
