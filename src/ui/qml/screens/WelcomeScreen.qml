import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk
import Velk.Core

Page {
    id: page
    objectName: "welcomeScreen"
    background: Rectangle { color: "white" }

    WelcomeScreenState {
        id: screenState
        onFinished: page.ApplicationWindow.window.replaceRoute("/home")
    }
    Component.onCompleted: screenState.start()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        Item { Layout.fillHeight: true }
        CubeGrid {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 60
            Layout.preferredHeight: 60
            color: Theme.accent
            cycle: 1200
        }
        Item { Layout.fillHeight: true }
        Text {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: "初始化中"
            font.family: Theme.fontFamily
            font.pixelSize: 10
            font.weight: 700
        }
        Item { Layout.fillHeight: true }
    }
}
