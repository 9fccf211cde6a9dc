import QtQuick
import QtQuick.Controls.Basic
import Velk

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

    Text {
        id: titleText
        objectName: "titleText"
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: bar.shownTitle
        font.family: Theme.navFontFamily
        font.pixelSize: 14
        color: Theme.textPrimary
    }

    MouseArea {
        id: moveArea
        anchors.left: titleText.right
        anchors.leftMargin: 10
        anchors.right: minButton.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        onPressed: bar.Window.window && bar.Window.window.startSystemMove()
    }

    Rectangle {
        id: minButton
        objectName: "minButton"
        anchors.right: closeButton.left
        width: 30
        height: 30
        color: minArea.containsMouse || minArea.pressed ? "#F5C518" : "transparent"
        Rectangle {
            anchors.centerIn: parent
            width: 12
            height: 1.6
            radius: 1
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
        Repeater {
            model: [45, -45]
            Rectangle {
                required property int modelData
                anchors.centerIn: parent
                width: 14
                height: 1.6
                radius: 1
                rotation: modelData
                color: bar.closeHover ? "white" : "#B8BCC4"
            }
        }
        MouseArea {
            id: closeArea
            objectName: "closeArea"
            anchors.fill: parent
            hoverEnabled: true
            onClicked: {
                const w = bar.ApplicationWindow.window;
                if (bar.isBack) {
                    if (w) w.back();
                } else if (bar.Window.window) {
                    bar.Window.window.close();
                }
            }
        }
    }
}
