import QtQuick
import QtQuick.Controls.Basic
import Velk
import Velk.Core

// The status strip: network state, self-update status, running downloads.
Rectangle {
    id: bar
    implicitHeight: 40
    height: 40
    color: "white"

    Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: Theme.line }

    // The open sheet covers the bar: its arrow stops meanwhile (it would redraw the whole
    // window every frame for nothing).
    property int openSheets: 0
    // The window hears of it too: the update's status shows above the sheet meanwhile.
    function countSheets(delta) {
        bar.openSheets += delta;
        const w = bar.ApplicationWindow.window;
        if (w && w.openSheets !== undefined)
            w.openSheets += delta;
    }

    function openDraw() {
        const w = bar.ApplicationWindow.window;
        const sheet = downerSheet.createObject(w ? w.contentItem : bar, {});
        bar.countSheets(1);
        sheet.open();
    }

    Row {
        id: netArea
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: "网络状态"
            font.pixelSize: 12
            color: Theme.textPrimary
        }
        Rectangle {
            id: netDot
            objectName: "netDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            radius: 6
            color: CommonController.outsideNetOk ? Theme.ok : Theme.bad
            HoverHandler { id: dotHover }
            ToolTip.visible: dotHover.hovered
            ToolTip.delay: 200
            ToolTip.text: CommonController.outsideNetOk ? "正常" : "网络受限,某些网站可能无法正常下载"
        }
    }

    Item {
        id: updateArea
        objectName: "updateArea"
        anchors.left: netArea.right
        anchors.right: pill.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        Item {
            anchors.centerIn: parent
            width: Math.min(500, parent.width - 16)
            height: 26
            ProgressBar {
                id: updateBar
                anchors.fill: parent
                visible: CommonController.updateProgress > 0
                value: CommonController.updateProgress
                background: Rectangle { radius: 13; color: "#EEF0F3" }
                contentItem: Item {
                    Rectangle {
                        width: updateBar.visualPosition * parent.width
                        height: parent.height
                        radius: 13
                        color: "#9CC1FF"
                    }
                }
            }
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width)
                elide: Text.ElideRight
                visible: CommonController.updateStatusText.length > 0
                text: CommonController.updateStatusText
                font.pixelSize: 12
                color: Theme.textPrimary
            }
        }
    }

    Rectangle {
        id: pill
        objectName: "downloadPill"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        height: 26
        radius: 13
        width: pillContent.implicitWidth + 24
        color: Theme.pill

        Row {
            id: pillContent
            anchors.centerIn: parent
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: CommonController.downingCount < 1
                glyph: Icons.download
                size: 14
                color: "white"
            }
            Item {
                id: arrowBox
                objectName: "animatedArrow"
                visible: CommonController.downingCount >= 1
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 18
                clip: true
                Icon {
                    id: arrow
                    glyph: Icons.arrowDown
                    size: 14
                    color: "white"
                    x: 0
                    NumberAnimation on y {
                        objectName: "arrowMotion"
                        running: arrowBox.visible && bar.openSheets === 0
                        loops: Animation.Infinite
                        from: -14
                        to: 18
                        duration: 1400
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 10
                    height: 2
                    color: "white"
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "downingCountText"
                visible: CommonController.downingCount >= 1
                anchors.verticalCenter: parent.verticalCenter
                text: CommonController.downingCount
                color: "white"
                font.pixelSize: 13
                font.bold: true
            }
        }
        TapHandler { onTapped: bar.openDraw() }
    }

    Component {
        id: downerSheet
        Drawer {
            id: sheet
            edge: Qt.BottomEdge
            width: parent ? parent.width : 0
            height: parent ? parent.height - 30 : 0
            onClosed: {
                bar.countSheets(-1);
                destroy();
            }
            // Every press, click and wheel turn inside the sheet ends here, never on the
            // page beneath (a tap handler alone lets the press go on to the feed's cards).
            background: Rectangle {
                color: "white"
                radius: 10
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.AllButtons
                    onWheel: wheel => { wheel.accepted = true; }
                }
            }
            DownerScreen {
                anchors.fill: parent
                tabIndex: 0
                showTitleBar: false
                closeSheet: () => sheet.close()
            }
        }
    }
}
