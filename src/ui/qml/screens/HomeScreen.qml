import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk
import Velk.Core

Page {
    id: page
    objectName: "homeScreen"
    background: Rectangle { color: "#F7F8FA" }

    HomeScreenState {
        id: screenState
        onWindowLayoutRequested: (w, h, minW, minH) => {
            const win = page.ApplicationWindow.window;
            if (win) win.layoutWindow(w, h, minW, minH);
        }
    }
    Component.onCompleted: screenState.init()

    header: TitleBar { isBack: false; title: "" }
    footer: PubBottomBar {}

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 10
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Velk下载器"
            font.family: Theme.navFontFamily
            font.pixelSize: 28
            color: Theme.accent
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "粘贴视频链接或分享文本即可下载"
            font.pixelSize: 14
            color: Theme.textSecondary
        }
    }
}
