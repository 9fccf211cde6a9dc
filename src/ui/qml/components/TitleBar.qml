import QtQuick
import QtQuick.Controls.Basic
import Velk
import Velk.Core

// The strip at the top of each page: title, drag area, minimise and close.
Rectangle {
    id: bar
    property bool isBack: false
    property string title: ""
    // Taken once, when the bar is made; later changes of `title` are not shown.
    readonly property string shownTitle: internal.initialTitle
    property bool minHover: minArea.containsMouse
    property bool closeHover: closeArea.containsMouse

    implicitHeight: 30
    height: 30
    color: "white"

    QtObject {
        id: internal
        property string initialTitle: ""
    }
    Component.onCompleted: internal.initialTitle = bar.title.length > 0 ? bar.title : "Velk下载器"

    function toggleMaximized() {
        const w = bar.Window.window;
        if (!w)
            return;
        if (w.visibility === Window.Maximized)
            w.showNormal();
        else
            w.showMaximized();
    }

    Text {
        id: titleText
        textFormat: Text.PlainText
        objectName: "titleText"
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: bar.shownTitle
        font.family: Theme.navFontFamily
        font.pixelSize: 14
        color: Theme.textPrimary
    }

    // Dragging moves the window; a double click maximises or restores it. The window
    // manager's move starts only once the pointer has really moved, so that it does not
    // take the second click of a double click. Without a window manager that can move
    // windows, the bar moves the window itself.
    MouseArea {
        id: moveArea
        objectName: "moveArea"
        anchors.left: titleText.right
        anchors.leftMargin: 10
        anchors.right: minButton.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        property point pressedAt
        property point windowAt
        property int mode: 0   // 0 idle, 1 system move, 2 own move
        onPressed: mouse => {
            pressedAt = mapToGlobal(mouse.x, mouse.y);
            const w = bar.Window.window;
            windowAt = w ? Qt.point(w.x, w.y) : Qt.point(0, 0);
            mode = 0;
        }
        onPositionChanged: mouse => {
            const w = bar.Window.window;
            if (!w || !pressed || w.visibility === Window.Maximized)
                return;
            const p = mapToGlobal(mouse.x, mouse.y);
            if (mode === 0) {
                if (Math.abs(p.x - pressedAt.x) + Math.abs(p.y - pressedAt.y) < 4)
                    return;
                mode = w.startSystemMove() ? 1 : 2;
            }
            if (mode === 2)
                WindowChrome.setGeometry(w, windowAt.x + p.x - pressedAt.x, windowAt.y + p.y - pressedAt.y, w.width, w.height);
        }
        onReleased: mode = 0
        onCanceled: mode = 0
        onDoubleClicked: bar.toggleMaximized()
    }

    Rectangle {
        id: minButton
        objectName: "minButton"
        anchors.right: closeButton.left
        width: 30
        height: 30
        color: minArea.containsMouse || minArea.pressed ? "#F5C518" : "transparent"
        Icon {
            anchors.centerIn: parent
            glyph: Icons.minimize
            size: 14
            color: bar.minHover ? "white" : "#B8BCC4"
        }
        MouseArea {
            id: minArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: bar.Window.window && bar.Window.window.showMinimized()
        }
    }

    Rectangle {
        id: closeButton
        objectName: "closeButton"
        anchors.right: parent.right
        width: 30
        height: 30
        color: closeArea.containsMouse || closeArea.pressed ? "#E81123" : "transparent"
        Icon {
            anchors.centerIn: parent
            glyph: Icons.close
            size: 14
            color: bar.closeHover ? "white" : "#B8BCC4"
        }
        MouseArea {
            id: closeArea
            objectName: "closeArea"
            anchors.fill: parent
            hoverEnabled: true
            onClicked: {
                const w = bar.ApplicationWindow.window;
                // Work behind the overlay that can be called off: × calls it off first.
                if (Notifier.loading && Notifier.cancellable) {
                    Notifier.cancelLoading();
                } else if (bar.isBack) {
                    if (w) w.back();
                } else if (bar.Window.window) {
                    bar.Window.window.close();
                }
            }
        }
    }
}
