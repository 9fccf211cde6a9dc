import QtQuick
import QtQuick.Shapes

// A download glyph: an arrow into a tray.
Item {
    id: icon
    property color color: "white"
    property real size: 14
    property bool tray: true
    implicitWidth: size
    implicitHeight: size

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: icon.color
            strokeWidth: Math.max(1.4, icon.size / 9)
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            startX: icon.size / 2; startY: icon.size * 0.08
            PathLine { x: icon.size / 2; y: icon.size * (icon.tray ? 0.66 : 0.9) }
            PathMove { x: icon.size * 0.22; y: icon.size * (icon.tray ? 0.40 : 0.62) }
            PathLine { x: icon.size / 2; y: icon.size * (icon.tray ? 0.68 : 0.92) }
            PathLine { x: icon.size * 0.78; y: icon.size * (icon.tray ? 0.40 : 0.62) }
        }
        ShapePath {
            strokeColor: icon.tray ? icon.color : "transparent"
            strokeWidth: Math.max(1.4, icon.size / 9)
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            startX: icon.size * 0.1; startY: icon.size * 0.72
            PathLine { x: icon.size * 0.1; y: icon.size * 0.92 }
            PathLine { x: icon.size * 0.9; y: icon.size * 0.92 }
            PathLine { x: icon.size * 0.9; y: icon.size * 0.72 }
        }
    }
}
