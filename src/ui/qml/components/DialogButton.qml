import QtQuick
import QtQuick.Controls.Basic
import Velk

// The buttons of the account dialogs: one size, one shape, one font; `accent` is the
// colour of the label and the outline, or of the filling when `filled`.
Button {
    id: button
    property color accent: Theme.pill
    property bool filled: false
    property bool busy: false
    implicitWidth: 200
    implicitHeight: 30
    font.pixelSize: 18
    topPadding: 0
    bottomPadding: 0
    contentItem: Item {
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: !button.busy
            text: button.text
            font: button.font
            color: button.filled ? "white" : button.accent
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 24
            height: 24
            running: button.busy
            visible: button.busy
            palette.dark: button.filled ? "white" : button.accent
        }
    }
    background: Rectangle {
        radius: 6
        border.width: 1
        border.color: button.accent
        color: button.filled ? (button.down ? Qt.darker(button.accent, 1.15) : button.accent)
                             : (button.down ? Qt.lighter(button.accent, 1.9) : "white")
        opacity: button.enabled ? 1 : 0.6
    }
}
