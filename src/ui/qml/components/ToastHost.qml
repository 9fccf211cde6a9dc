import QtQuick
import Velk
import Velk.Core

// Short messages at the bottom of the window, shown by any screen or by C++ logic.
Item {
    id: host
    objectName: "toastHost"

    ListModel { id: toasts }

    Connections {
        target: Notifier
        function onToast(text, kind, durationMs) {
            toasts.append({ "text": text, "kind": kind, "durationMs": durationMs });
        }
    }

    Column {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 56
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        Repeater {
            model: toasts
            Rectangle {
                id: toast
                required property int index
                required property string text
                required property int kind
                required property int durationMs
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(label.implicitWidth + 28, host.width - 40)
                height: label.implicitHeight + 14
                radius: 6
                color: kind === Notifier.Error ? "#E6D93A3A" : (kind === Notifier.Success ? "#E62BA66B" : "#E6333333")
                Text {
                    id: label
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, host.width - 68)
                    text: toast.text
                    color: "white"
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Timer {
                    running: true
                    interval: toast.durationMs
                    onTriggered: toasts.remove(toast.index)
                }
            }
        }
    }
}
