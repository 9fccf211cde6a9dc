import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk
import Velk.Core

// Unfinished and finished downloads.
Page {
    id: page
    objectName: "downerScreen"
    property int tabIndex: 1
    property bool showTitleBar: true
    background: Rectangle { color: "white" }

    header: Item {
        implicitHeight: (page.showTitleBar ? 30 : 14) + tabs.implicitHeight
        TitleBar {
            id: titleBar
            visible: page.showTitleBar
            width: parent.width
            isBack: true
        }
        Rectangle {
            visible: !page.showTitleBar
            anchors.horizontalCenter: parent.horizontalCenter
            y: 5
            width: 40; height: 4; radius: 2
            color: "#D0D3D9"
        }
        TabBar {
            id: tabs
            anchors.bottom: parent.bottom
            width: parent.width
            currentIndex: page.tabIndex
            onCurrentIndexChanged: page.tabIndex = currentIndex
            TabButton { text: "下载中" }
            TabButton { text: "下载完成" }
        }
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: page.tabIndex
        TaskList { model: CommonController.downingList; finished: false }
        TaskList { model: CommonController.downedList; finished: true }
    }

    component TaskList: ListView {
        id: list
        property bool finished: false
        clip: true
        spacing: 1
        delegate: Component {
            Rectangle {
                id: row
                required property var item
                width: ListView.view.width
                height: 64
                color: "white"
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 10
                    Image {
                        Layout.preferredWidth: 28
                        Layout.preferredHeight: 28
                        source: "qrc:/" + Utils.getPlatformPngAssets(row.item.platform)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            Layout.fillWidth: true
                            text: row.item.title
                            elide: Text.ElideRight
                            font.pixelSize: 14
                        }
                        Text {
                            Layout.fillWidth: true
                            color: Theme.textSecondary
                            font.pixelSize: 12
                            text: list.finished
                                  ? Utils.formatBytes(row.item.dataSize) + "   "
                                    + Utils.parseDatetimeFromTimestamp(row.item.endTaskTimestampValue === undefined
                                          ? undefined : row.item.endTaskTimestampValue / 1000)
                                  : row.item.status + "   " + Utils.formatBytes(row.item.downSize) + "   " + row.item.speed + " /s"
                        }
                    }
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.line }
            }
        }
        Text {
            anchors.centerIn: parent
            visible: list.count === 0
            text: "暂无记录"
            color: Theme.textSecondary
        }
    }
}
