import QtQuick
import QtQuick.Controls.Basic
import Velk
import Velk.Core

// The one busy indicator of the process; it swallows input while shown. Work that can be
// called off leaves the title bar free (its × cancels) and offers 取消 and Escape.
Rectangle {
    id: overlay
    objectName: "loadingOverlay"
    visible: Notifier.loading
    color: "#33000000"
    anchors.topMargin: Notifier.cancellable ? 30 : 0

    MouseArea { anchors.fill: parent; hoverEnabled: true; preventStealing: true }
    Shortcut {
        sequence: "Escape"
        enabled: overlay.visible && Notifier.cancellable
        onActivated: Notifier.cancelLoading()
    }

    Rectangle {
        anchors.centerIn: parent
        width: Math.max(100, col.implicitWidth + 32)
        height: col.implicitHeight + 32
        radius: 8
        color: "#E6333333"
        Column {
            id: col
            anchors.centerIn: parent
            spacing: 8
            BusyIndicator {
                objectName: "loadingSpinner"
                anchors.horizontalCenter: parent.horizontalCenter
                // The Basic style draws the spinner in the palette's dark colour: light here,
                // on the dark box.
                palette.dark: "white"
                running: overlay.visible
                width: 36
                height: 36
            }
            Text {
                textFormat: Text.PlainText
                anchors.horizontalCenter: parent.horizontalCenter
                visible: text.length > 0
                text: Notifier.loadingText
                color: "white"
                font.pixelSize: 13
            }
            Button {
                objectName: "loadingCancel"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: Notifier.cancellable
                text: "取消 (Esc)"
                font.pixelSize: 12
                onClicked: Notifier.cancelLoading()
            }
        }
    }
}
