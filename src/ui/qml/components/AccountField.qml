import QtQuick
import QtQuick.Controls.Basic
import Velk

// An outlined one-line input with its label above, for the account dialogs.
FocusScope {
    id: field
    property alias label: caption.text
    property alias text: input.text
    property alias maximumLength: input.maximumLength
    property alias echoMode: input.echoMode
    property alias passwordCharacter: input.passwordCharacter
    signal accepted()

    implicitWidth: 360
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: field.width
        spacing: 4
        Text {
            id: caption
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Theme.textSecondary
        }
        TextField {
            id: input
            width: field.width
            height: 36
            focus: true
            selectByMouse: true
            font.pixelSize: 14
            onAccepted: field.accepted()
            background: Rectangle {
                radius: 6
                border.width: input.activeFocus ? 2 : 1
                border.color: input.activeFocus ? Theme.pill : "#C8CBD0"
            }
        }
    }
}
