import QtQuick
import Velk

// One glyph of the icon font in a square box of `size`: Icon { glyph: Icons.download }.
Item {
    id: icon
    property string glyph
    property real size: 16
    property color color: "#555"
    implicitWidth: size
    implicitHeight: size
    Text {
        textFormat: Text.PlainText
        anchors.fill: parent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: icon.glyph
        color: icon.color
        font.family: Icons.family
        font.pixelSize: icon.size
    }
}
