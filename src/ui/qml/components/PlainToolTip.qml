import QtQuick
import QtQuick.Controls.Basic

// A tooltip that shows its text as it is: the style's own reads markup, and the texts it
// shows here (titles, names, reasons, folders) come from outside.
ToolTip {
    id: tip
    contentItem: Text {
        textFormat: Text.PlainText
        text: tip.text
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}
