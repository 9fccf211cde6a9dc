import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk
import Velk.Core

// The Bilibili result: the cover in a third of the width and, vertically centred in the
// rest, a bordered table of the video's data with the variant list, then a share button.
Item {
    id: table
    objectName: "bilibiliResultTable"
    property PubUrlParseScreenState parseState: null
    readonly property var info: parseState && parseState.parseResult.info ? parseState.parseResult.info : ({})
    readonly property string url: parseState ? parseState.url : ""
    readonly property string platform: parseState ? parseState.platform : ""

    readonly property var downList: parseState ? parseState.buildBilibiliDownList(info) : ({ ok: false, lines: [] })
    readonly property bool signedIn: parseState ? parseState.hasCookie : false
    readonly property var parts: parseState ? parseState.biliParts : []
    readonly property var selectedParts: parseState ? parseState.biliSelectedParts : []

    Connections {
        target: table.parseState
        ignoreUnknownSignals: true
        function onBiliLoginDialogRequested() { loginDialog.open() }
        function onBiliLoginDialogCloseRequested() { loginDialog.close() }
    }
    BiliLoginDialog { id: loginDialog; parseState: table.parseState }

    component Cell: Rectangle {
        color: "white"
        border.color: "#DADCE0"
        border.width: 1
    }
    // One row: the label cell 150 wide, the value cell filling the rest.
    component TableRow: RowLayout {
        id: row
        property string label
        default property alias value: valueBox.data
        spacing: -1
        Layout.fillWidth: true
        Cell {
            Layout.preferredWidth: 150
            Layout.fillHeight: true
            Layout.minimumHeight: 36
            Text {
                textFormat: Text.PlainText
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: row.label
                font.pixelSize: 14
                color: Theme.textPrimary
            }
        }
        Cell {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(36, valueBox.childrenRect.height + 16)
            Item {
                id: valueBox
                anchors.fill: parent
                anchors.margins: 8
            }
        }
    }
    component ValueText: Text {
        textFormat: Text.PlainText
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        width: parent ? parent.width : implicitWidth
        font.pixelSize: 14
        color: Theme.textPrimary
        wrapMode: Text.WrapAnywhere
        maximumLineCount: 3
        elide: Text.ElideRight
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16
        MCacheNetWorkImage {
            objectName: "bilibiliCover"
            Layout.preferredWidth: (table.width - 48) / 3
            Layout.fillHeight: true
            url: table.info && table.info.thumbnailUrl ? table.info.thumbnailUrl : ""
            fit: Image.PreserveAspectFit
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: -1
                    TableRow { label: "平台"; ValueText { text: table.platform } }
                    TableRow {
                        label: "是否登录"
                        // As wide as its cell: at the smallest window the hint wraps instead of
                        // running past the table.
                        RowLayout {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width
                            spacing: 8
                            Button {
                                objectName: table.signedIn ? "biliSignedInButton" : "biliLoginButton"
                                text: table.signedIn ? "已登录" : "点击登录"
                                enabled: !table.signedIn
                                font.pixelSize: 13
                                implicitHeight: 28
                                onClicked: table.parseState.loginToBili()
                            }
                            Button {
                                objectName: "biliLogoutButton"
                                visible: table.signedIn
                                text: "退出登录"
                                font.pixelSize: 13
                                implicitHeight: 28
                                onClicked: table.parseState.logOutBili()
                            }
                            Text {
                                textFormat: Text.PlainText
                                objectName: "biliLoginHint"
                                visible: !table.signedIn
                                Layout.fillWidth: true
                                text: "登录b站获取更多分辨率"
                                wrapMode: Text.Wrap
                                font.pixelSize: 11
                                color: "grey"
                            }
                        }
                    }
                    TableRow { label: "链接URL"; ValueText { objectName: "biliUrlText"; text: table.url } }
                    TableRow { label: "作者"; ValueText { objectName: "biliAuthorText"; text: table.info && table.info.author ? table.info.author : "" } }
                    TableRow { label: "标题"; ValueText { objectName: "biliTitleText"; text: table.info && table.info.title ? table.info.title : "" } }
                    TableRow {
                        id: partsRow
                        label: "分P"
                        visible: table.parts.length > 1
                        Column {
                            objectName: "biliPartList"
                            width: parent.width
                            spacing: 2
                            CheckBox {
                                objectName: "biliAllParts"
                                text: "全选（已选 " + table.selectedParts.length + "/" + table.parts.length + "）"
                                font.pixelSize: 12
                                padding: 0
                                checked: table.parts.length > 0 && table.selectedParts.length === table.parts.length
                                onClicked: table.parseState.setAllBiliPartsSelected(checked)
                            }
                            ListView {
                                id: partList
                                width: parent.width
                                height: Math.min(contentHeight, 132)
                                clip: true
                                boundsBehavior: Flickable.StopAtBounds
                                model: table.parts
                                ScrollBar.vertical: ScrollBar { policy: partList.contentHeight > partList.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
                                delegate: CheckBox {
                                    id: partBox
                                    required property var modelData
                                    required property int index
                                    objectName: "biliPart" + modelData.number
                                    width: partList.width - 12
                                    padding: 0
                                    font.pixelSize: 12
                                    text: modelData.label
                                    checked: table.selectedParts.indexOf(modelData.number) >= 0
                                    onClicked: table.parseState.setBiliPartSelected(modelData.number, checked)
                                    contentItem: Text {
                                        textFormat: Text.PlainText
                                        leftPadding: partBox.indicator.width + 4
                                        text: partBox.text
                                        font: partBox.font
                                        elide: Text.ElideRight
                                        verticalAlignment: Text.AlignVCenter
                                        color: Theme.textPrimary
                                    }
                                    PlainToolTip { visible: partBox.hovered && partBox.contentItem.truncated; text: partBox.modelData.label }
                                }
                            }
                        }
                    }
                    TableRow {
                        label: "下载地址"
                        Column {
                            objectName: "bilibiliDownList"
                            width: parent.width
                            spacing: 6
                            Text {
                                textFormat: Text.PlainText
                                objectName: "biliListError"
                                visible: !table.downList.ok
                                text: "解析出错"
                                font.pixelSize: 12
                                color: Theme.bad
                            }
                            Repeater {
                                model: table.downList.ok ? table.downList.lines : []
                                delegate: Item {
                                    id: line
                                    required property var modelData
                                    required property int index
                                    objectName: "biliVariant" + index
                                    width: parent ? parent.width : lineRow.implicitWidth
                                    implicitHeight: lineRow.implicitHeight
                                    function click() {
                                        table.parseState.downBilibiliLine(line.index)
                                    }
                                    Flow {
                                        id: lineRow
                                        width: parent.width
                                        spacing: 8
                                        Text { textFormat: Text.PlainText; text: line.modelData.resolution; color: "blue"; font.pixelSize: 12 }
                                        Text { textFormat: Text.PlainText; text: line.modelData.rate; color: "blue"; font.pixelSize: 12 }
                                        Text {
                                            textFormat: Text.PlainText
                                            objectName: "biliCodec"
                                            visible: text !== ""
                                            text: line.modelData.codec
                                            color: "blue"
                                            font.pixelSize: 12
                                            font.bold: true
                                        }
                                        Text {
                                            textFormat: Text.PlainText
                                            visible: line.modelData.audioKind === ""
                                            text: "无音轨"
                                            color: "grey"
                                            font.pixelSize: 12
                                        }
                                        Text { textFormat: Text.PlainText; text: "点击下载"; color: "blue"; font.pixelSize: 12 }
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: line.click()
                                    }
                                }
                            }
                        }
                    }
                }
                // Shown as the site shows it; sharing is not offered yet.
                AbstractButton {
                    objectName: "biliShareButton"
                    Layout.alignment: Qt.AlignLeft
                    implicitWidth: shareRow.implicitWidth
                    implicitHeight: shareRow.implicitHeight
                    contentItem: Row {
                        id: shareRow
                        spacing: 6
                        Icon { glyph: Icons.share; color: "blue"; size: 16; anchors.verticalCenter: parent.verticalCenter }
                        Text { textFormat: Text.PlainText; text: "分享到广场"; color: "blue"; font.pixelSize: 14; anchors.verticalCenter: parent.verticalCenter }
                    }
                }
            }
        }
    }
}
