import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk
import Velk.Core

// The Douyin result: cover on the left third, the bordered table and the share button.
Item {
    id: root
    objectName: "douyinResultTable"
    property PubUrlParseScreenState parseState: null

    RowLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 20

        MCacheNetWorkImage {
            objectName: "douyinCover"
            Layout.preferredWidth: (root.width - 60) / 3
            Layout.fillHeight: true
            url: root.parseState ? root.parseState.douyinCover : ""
            fit: Image.PreserveAspectFit
        }

        // Scrolls when an image note lists many pictures; centred when it fits.
        Flickable {
            id: side
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: sideColumn.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: sideColumn
            width: side.width
            y: Math.max(0, (side.height - height) / 2)
            spacing: 12

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: rows.implicitHeight + 2
                border.color: "#D0D3D9"
                border.width: 1
                color: "white"

                Column {
                    id: rows
                    x: 1; y: 1
                    width: parent.width - 2

                    TableRow { label: "平台"; value: root.parseState ? root.parseState.platform : "" }
                    TableRow { label: "连接URL"; value: root.parseState ? root.parseState.url : "" }
                    TableRow { label: "作者"; value: root.parseState ? root.parseState.douyinAuthor : "" }
                    TableRow { label: "标题"; value: root.parseState ? root.parseState.douyinTitle : "" }
                    TableRow {
                        label: "下载地址"
                        last: true
                        valueItem: Column {
                            width: parent ? parent.width : 0
                            spacing: 6
                            Text {
                                textFormat: Text.PlainText
                                objectName: "douyinListError"
                                visible: !!root.parseState && root.parseState.douyinListError
                                width: parent.width
                                wrapMode: Text.WordWrap
                                text: root.parseState && root.parseState.douyinImageNote ? "解析出错：没有找到可下载的图片"
                                                                                        : "解析出错"
                                font.pixelSize: 12
                                color: Theme.bad
                            }
                            Repeater {
                                model: root.parseState ? root.parseState.douyinVariants : []
                                delegate: Text {
                                    textFormat: Text.PlainText
                                    required property var modelData
                                    required property int index
                                    objectName: "douyinVariant" + index
                                    width: parent.width
                                    wrapMode: Text.WrapAnywhere
                                    text: modelData.text + modelData.sizeText
                                    font.pixelSize: 12
                                    color: Theme.pill
                                    MouseArea {
                                        anchors.fill: parent
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: root.parseState.downDouyinVariant(index)
                                    }
                                }
                            }
                            // An image note: a chip per picture, all of them at once, its music.
                            Flow {
                                visible: !!root.parseState && root.parseState.douyinImageNote
                                width: parent.width
                                spacing: 6
                                Repeater {
                                    model: root.parseState ? root.parseState.douyinPictures : []
                                    delegate: Rectangle {
                                        required property var modelData
                                        required property int index
                                        objectName: "douyinPicture" + index
                                        width: pictureText.implicitWidth + 12
                                        height: pictureText.implicitHeight + 6
                                        radius: 3
                                        border.color: Theme.pill
                                        border.width: 1
                                        Text {
                                            id: pictureText
                                            textFormat: Text.PlainText
                                            anchors.centerIn: parent
                                            text: modelData.text
                                            font.pixelSize: 12
                                            color: Theme.pill
                                        }
                                        MouseArea {
                                            anchors.fill: parent
                                            cursorShape: Qt.PointingHandCursor
                                            onClicked: root.parseState.downDouyinPicture(index)
                                        }
                                    }
                                }
                            }
                            Text {
                                textFormat: Text.PlainText
                                objectName: "douyinAllPictures"
                                visible: !!root.parseState && root.parseState.douyinPictures.length > 0
                                text: "下载全部（" + (root.parseState ? root.parseState.douyinPictures.length : 0) + "张）"
                                font.pixelSize: 12
                                font.bold: true
                                color: Theme.pill
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: root.parseState.downDouyinAllPictures()
                                }
                            }
                            Text {
                                textFormat: Text.PlainText
                                objectName: "douyinMusic"
                                visible: !!root.parseState && root.parseState.douyinMusic !== ""
                                width: parent.width
                                wrapMode: Text.WrapAnywhere
                                text: root.parseState ? root.parseState.douyinMusic : ""
                                font.pixelSize: 12
                                color: Theme.pill
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: root.parseState.downDouyinMusic()
                                }
                            }
                        }
                    }
                }
            }

            // Kept for the layout; sharing is not offered.
            Row {
                objectName: "shareButton"
                spacing: 6
                Icon { glyph: Icons.share; size: 16; color: Theme.pill }
                Text { textFormat: Text.PlainText; text: "分享到广场"; font.pixelSize: 13; color: Theme.pill }
            }
        }
        }
    }

    component TableRow: Item {
        id: row
        property string label: ""
        property string value: ""
        property Component valueItem: null
        property bool last: false
        width: parent ? parent.width : 0
        implicitHeight: Math.max(labelText.implicitHeight, valueLoader.implicitHeight) + 16

        Text {
            id: labelText
            textFormat: Text.PlainText
            x: 10
            width: 130
            anchors.verticalCenter: parent.verticalCenter
            text: row.label
            font.pixelSize: 13
            color: Theme.textPrimary
        }
        Rectangle { x: 150; width: 1; height: parent.height; color: "#D0D3D9" }
        Loader {
            id: valueLoader
            x: 160
            width: row.width - 170
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: row.valueItem ? row.valueItem : plainValue
        }
        Component {
            id: plainValue
            Text {
                textFormat: Text.PlainText
                text: row.value
                wrapMode: Text.WrapAnywhere
                font.pixelSize: 13
                color: Theme.textPrimary
            }
        }
        Rectangle {
            visible: !row.last
            anchors.bottom: parent.bottom
            width: parent.width; height: 1
            color: "#D0D3D9"
        }
    }
}
