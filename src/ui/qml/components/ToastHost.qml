import QtQuick
import QtQuick.Templates as T
import Velk
import Velk.Core

// One short message at the bottom of the window, shown by any screen or by C++ logic.
// It lives in the window's overlay above every popup, drawer and dialog (they are drawn
// there too), and a new message replaces the one shown.
Item {
    id: host
    objectName: "toastHost"
    anchors.fill: parent
    z: 1000000
    // Declared inside the window's content; moved into the overlay once made.
    Component.onCompleted: if (T.Overlay.overlay) parent = T.Overlay.overlay

    property string text: ""
    property int kind: Notifier.Info
    readonly property bool showing: hideTimer.running

    Connections {
        target: Notifier
        function onToast(text, kind, durationMs) {
            host.text = text;
            host.kind = kind;
            hideTimer.interval = durationMs;
            hideTimer.restart();
        }
    }
    Timer { id: hideTimer }

    Rectangle {
        id: toast
        objectName: "toast"
        visible: host.showing
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 56
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(row.implicitWidth + 28, host.width - 40)
        height: Math.max(label.implicitHeight, icon.height) + 16
        radius: 6
        color: host.kind === Notifier.Error ? "#F2D93A3A" : (host.kind === Notifier.Success ? "#F22BA66B" : "#F2333333")
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Icon {
                id: icon
                objectName: "toastIcon"
                anchors.verticalCenter: parent.verticalCenter
                glyph: host.kind === Notifier.Error ? Icons.errorCross
                     : host.kind === Notifier.Success ? Icons.success : Icons.information
                size: 18
                color: "white"
            }
            Text {
                id: label
                textFormat: Text.PlainText
                objectName: "toastText"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, host.width - 40 - 28 - icon.width - row.spacing)
                text: host.text
                color: "white"
                font.pixelSize: 13
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
