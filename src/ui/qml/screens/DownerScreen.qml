import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Velk
import Velk.Core

// Unfinished and finished downloads, the parallel limit, the folder and the test download.
Page {
    id: page
    objectName: "downerScreen"
    property int tabIndex: 1
    property bool showTitleBar: true
    // Set by the sheet that hosts this screen; "首页" closes it.
    property var closeSheet: null
    background: Rectangle { color: "white" }

    DownerScreenState { id: screenState }
    Component.onCompleted: {
        screenState.initialise(tabIndex);
        pageFocus.forceActiveFocus();
    }
    // Escape goes back (the page) or closes the sheet, wherever the focus is on it.
    Keys.onEscapePressed: page.goHome()
    Item { id: pageFocus; objectName: "downerPageFocus" }

    function goHome() {
        if (closeSheet) closeSheet();
        else page.ApplicationWindow.window.back();
    }

    header: Item {
        implicitHeight: page.showTitleBar ? 30 : 18
        TitleBar {
            visible: page.showTitleBar
            width: parent.width
            isBack: true
        }
        Rectangle {
            objectName: "dragHandle"
            visible: !page.showTitleBar
            anchors.centerIn: parent
            width: 300; height: 6; radius: 3
            color: "#E3E5E9"
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: screenState.selectedTab
            ListView {
                objectName: "downingView"
                clip: true
                model: CommonController.downingList
                delegate: DowningRow {}
            }
            ColumnLayout {
                spacing: 0
                HistorySearch { id: historySearch; Layout.fillWidth: true; source: CommonController.downedList }
                ListView {
                    objectName: "downedView"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: historySearch.model
                    delegate: DownedRow {}
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        visible: historySearch.query.length > 0 && historySearch.model.count === 0
                        text: "没有与“" + historySearch.query + "”相符的下载记录"
                        width: Math.min(implicitWidth, parent.width - 20)
                        elide: Text.ElideMiddle
                        font.pixelSize: 13
                        color: Theme.textSecondary
                    }
                }
            }
            Item {
                Text { textFormat: Text.PlainText; anchors.centerIn: parent; text: "云端下载"; color: Theme.textSecondary }
            }
        }
        Rectangle { Layout.fillHeight: true; width: 1; color: Theme.line }
        Column {
            Layout.preferredWidth: 150
            Layout.alignment: Qt.AlignTop
            topPadding: 10
            spacing: 4
            Repeater {
                model: [
                    { "label": "下载中", "glyph": Icons.download },
                    { "label": "下载完成", "glyph": Icons.downloadDone },
                    { "label": "云端下载", "glyph": Icons.cloudDownload }
                ]
                delegate: Rectangle {
                    id: tabButton
                    required property int index
                    required property var modelData
                    objectName: "managerTab" + index
                    width: 150; height: 36
                    color: tabHover.hovered ? "#F3F5F8" : "transparent"
                    // Reached with Tab (framed); Enter or Space shows the list, as a click does.
                    activeFocusOnTab: true
                    readonly property bool focusFrame: activeFocus
                    Keys.onReturnPressed: screenState.selectedTab = index
                    Keys.onEnterPressed: screenState.selectedTab = index
                    Keys.onSpacePressed: screenState.selectedTab = index
                    readonly property color tint: screenState.selectedTab === index ? Theme.pill : "black"
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 22
                        spacing: 4
                        Icon {
                            objectName: "tabIcon"
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: modelData.glyph
                            size: 14
                            color: parent.parent.tint
                        }
                        Text {
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.label
                            font.pixelSize: 14
                            color: parent.parent.tint
                        }
                    }
                    HoverHandler { id: tabHover }
                    TapHandler { onTapped: screenState.selectedTab = index }
                }
            }
            // Every failed task at once, with its partial data: asked first.
            SmallButton {
                objectName: "clearFailedButton"
                x: 22
                visible: screenState.selectedTab === 0 && CommonController.failedCount > 0
                text: "清除失败 (" + CommonController.failedCount + ")"
                onClicked: clearFailedConfirm.ask()
            }
            Rectangle { width: 150; height: 1; color: Theme.line }
            ClipboardWatch { x: 14 }
        }
    }

    footer: Rectangle {
        implicitHeight: 44
        color: "white"
        Rectangle { width: parent.width; height: 1; color: Theme.line }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 8
            Text {
                textFormat: Text.PlainText
                objectName: "managerHomeLink"
                text: "首页"
                color: Theme.pill
                font.pixelSize: 13
                activeFocusOnTab: true
                readonly property bool focusFrame: activeFocus
                Keys.onReturnPressed: page.goHome()
                Keys.onEnterPressed: page.goHome()
                Keys.onSpacePressed: page.goHome()
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: page.goHome() }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
            Text { textFormat: Text.PlainText; text: "同时下载数"; font.pixelSize: 12 }
            TextField {
                objectName: "countInput"
                Layout.preferredWidth: 40
                Layout.preferredHeight: 22
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 12
                maximumLength: 1
                inputMethodHints: Qt.ImhDigitsOnly
                // One digit, nothing else can be typed.
                validator: RegularExpressionValidator { regularExpression: /[0-9]?/ }
                padding: 0
                text: screenState.countInput
                onTextEdited: screenState.countInput = text
                onAccepted: screenState.changeDownCount()
                background: Rectangle { border.color: "#C8CCD3"; radius: 3 }
                readonly property bool focusFrame: activeFocus && (focusReason === Qt.TabFocusReason || focusReason === Qt.BacktabFocusReason)
            }
            SmallButton { objectName: "saveCountButton"; text: "保存"; onClicked: screenState.changeDownCount() }
            Text { textFormat: Text.PlainText; text: "保存位置"; font.pixelSize: 12 }
            // The folder takes what the buttons leave, at most 400, cut in the middle.
            Text {
                textFormat: Text.PlainText
                objectName: "folderText"
                Layout.fillWidth: true
                Layout.minimumWidth: 40
                Layout.maximumWidth: 400
                Layout.preferredWidth: Math.min(implicitWidth, 400)
                text: CommonController.downloadFolder
                elide: Text.ElideMiddle
                font.pixelSize: 12
                color: Theme.pill
                HoverHandler { id: folderHover; cursorShape: Qt.PointingHandCursor }
                PlainToolTip { visible: folderHover.hovered && parent.truncated; text: CommonController.downloadFolder }
                TapHandler { onTapped: Utils.openFolder(CommonController.downloadFolder) }
            }
            SmallButton { objectName: "changeFolderButton"; text: "修改"; onClicked: page.openFolderDialog() }
            SmallButton { objectName: "testDownloadButton"; text: "下载测试"; onClicked: screenState.createDownerTest() }
        }
    }

    // The picker opens at the folder chosen last in this run, else the download folder.
    function openFolderDialog() {
        folderDialog.openAt(UiUtil.pickerStart(CommonController.downloadFolder));
    }

    // 清除失败 deletes what the failed tasks downloaded, which the failure notification said
    // was kept: it says how much goes, once, before doing it. Escape or 取消 keeps everything.
    Dialog {
        id: clearFailedConfirm
        objectName: "clearFailedConfirm"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: parent ? Math.min(400, parent.width - 40) : 400
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        title: "清除失败的任务"
        property string question: ""
        function ask() {
            question = screenState.clearFailedQuestion();
            open();
            cancelClear.forceActiveFocus(Qt.TabFocusReason);
        }
        contentItem: Text {
            textFormat: Text.PlainText
            objectName: "clearFailedQuestion"
            text: clearFailedConfirm.question
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: Theme.textPrimary
        }
        footer: Row {
            spacing: 12
            padding: 12
            layoutDirection: Qt.RightToLeft
            Button {
                objectName: "clearFailedOk"
                text: "清除"
                onClicked: { clearFailedConfirm.close(); screenState.clearFailed(); }
            }
            Button { id: cancelClear; objectName: "clearFailedCancel"; text: "取消"; onClicked: clearFailedConfirm.close() }
        }
    }

    FolderPicker {
        id: folderDialog
        objectName: "folderDialog"
        onPicked: folder => screenState.changeDownFolder(folder)
    }

    component SmallButton: Button {
        implicitHeight: 24
        font.pixelSize: 12
        leftPadding: 10
        rightPadding: 10
        background: Rectangle { radius: 4; color: parent.down ? "#DCE6FF" : "#EEF3FF" }
    }

    component RowShell: Rectangle {
        id: shell
        required property int index
        required property var item
        property string key: ""
        width: ListView.view ? ListView.view.width : 0
        height: 70
        color: screenState.hoverKey === key ? "#F3F5F8" : "white"
        // A row that only flies past (a fast scroll through a long history) asks for no
        // picture: the picture is asked for once the row has stayed in view a moment.
        property bool settled: false
        Timer { interval: 150; running: true; onTriggered: shell.settled = true }
        HoverHandler {
            onHoveredChanged: hovered ? screenState.rowEntered(shell.key) : screenState.rowExited(shell.key)
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.line }
    }

    component DowningRow: RowShell {
        id: row
        key: "0" + index
        RowLayout {
            anchors.fill: parent
            anchors.margins: 10
            spacing: 10
            MCacheNetWorkImage { Layout.preferredWidth: 50; Layout.fillHeight: true; url: row.settled ? row.item.thumbUrl : "" }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    Text { textFormat: Text.PlainText; Layout.fillWidth: true; text: row.item.title; elide: Text.ElideRight; font.pixelSize: 14 }
                    Image { source: "qrc:/" + Utils.getPlatformPngAssets(row.item.platform); Layout.preferredWidth: 20; Layout.preferredHeight: 20; sourceSize: Qt.size(40, 40) }
                    Text { textFormat: Text.PlainText; text: row.item.platform; font.pixelSize: 12; color: "#555" }
                }
                Loader {
                    Layout.fillWidth: true
                    sourceComponent: row.item.statusKind === TaskStatus.Downing ? progressBlock : statusText
                    Component {
                        id: statusText
                        // The reason of a failure can be long: cut at the end, whole in the tip.
                        RowLayout {
                            spacing: 8
                            readonly property int kind: row.item.statusKind
                            visible: row.item.statusText.length > 0
                            Text {
                                textFormat: Text.PlainText
                                objectName: "statusText"
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                font.pixelSize: 12
                                elide: Text.ElideRight
                                text: row.item.statusText
                                color: parent.kind === TaskStatus.Waiting || parent.kind === TaskStatus.Paused ? "#8A8F99"
                                     : parent.kind === TaskStatus.Merge ? Theme.pill : Theme.bad
                                HoverHandler { id: reasonHover }
                                PlainToolTip { visible: reasonHover.hovered && parent.truncated; text: row.item.statusText }
                            }
                            // How far a paused task has come (a failed one's reason needs the room).
                            Text {
                                textFormat: Text.PlainText
                                objectName: "pausedSizes"
                                visible: row.item.dataSize > 0 && parent.kind === TaskStatus.Paused
                                Layout.maximumWidth: Math.ceil(implicitWidth)
                                Layout.minimumWidth: 0
                                elide: Text.ElideRight
                                text: Utils.formatBytes(row.item.downSize) + " / " + Utils.formatBytes(row.item.dataSize)
                                font.pixelSize: 12
                                color: "#B0B4BB"
                            }
                        }
                    }
                    Component {
                        id: progressBlock
                        ColumnLayout {
                            spacing: 4
                            RowLayout {
                                Text { textFormat: Text.PlainText; text: Utils.formatBytes(row.item.downSize) + " / " + Utils.formatBytes(row.item.dataSize); font.pixelSize: 12; color: "#8A8F99" }
                                Item { Layout.fillWidth: true }
                                Text { textFormat: Text.PlainText; text: row.item.speed + " /s"; font.pixelSize: 12; color: "#B0B4BB" }
                            }
                            ProgressBar {
                                Layout.fillWidth: true
                                value: row.item.progress
                                background: Rectangle { implicitHeight: 4; radius: 2; color: "#E8EAEE" }
                                contentItem: Item {
                                    implicitHeight: 4
                                    Rectangle { width: parent.parent.visualPosition * parent.width; height: 4; radius: 2; color: Theme.pill }
                                }
                            }
                        }
                    }
                }
            }
            // 暂停 while it waits or downloads, 继续 once paused, 重试 once failed (continues
            // from the partial data); a merge runs to its end.
            IconButton {
                objectName: "pauseButton"
                readonly property int kind: row.item.statusKind
                visible: kind === TaskStatus.Waiting || kind === TaskStatus.Downing
                glyph: Icons.pause
                tip: "暂停"
                onActivated: screenState.pauseDown(row.item)
            }
            IconButton {
                objectName: "resumeButton"
                visible: row.item.statusKind === TaskStatus.Paused
                glyph: Icons.play
                tip: "继续"
                onActivated: screenState.resumeDown(row.item)
            }
            IconButton {
                objectName: "retryButton"
                readonly property int kind: row.item.statusKind
                visible: kind === TaskStatus.Error || kind === TaskStatus.MergeError
                glyph: Icons.refresh
                tip: "重试"
                onActivated: screenState.resumeDown(row.item)
            }
            IconButton { objectName: "cancelButton"; glyph: Icons.close; tip: "删除任务"; onActivated: screenState.cancelDown(row.item) }
        }
    }

    component DownedRow: RowShell {
        id: row
        key: "1" + index
        RowLayout {
            anchors.fill: parent
            anchors.margins: 10
            spacing: 10
            MCacheNetWorkImage { Layout.preferredWidth: 50; Layout.fillHeight: true; url: row.settled ? row.item.thumbUrl : "" }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Text { textFormat: Text.PlainText; Layout.fillWidth: true; text: row.item.title; elide: Text.ElideRight; font.pixelSize: 14 }
                // Size, 20, end time, 40, platform; the gaps and the time give way in a
                // narrow window rather than run into the buttons.
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text { textFormat: Text.PlainText; text: Utils.formatBytes(row.item.dataSize); font.pixelSize: 12; color: "#8A8F99" }
                    Item { Layout.preferredWidth: 20; Layout.minimumWidth: 6; implicitHeight: 1 }
                    Text {
                        textFormat: Text.PlainText
                        // Whole pixels: the layout rounds down, and a fraction short elides the text.
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        Layout.minimumWidth: 0
                        Layout.fillWidth: true
                        Layout.maximumWidth: Math.ceil(implicitWidth)
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        color: "#8A8F99"
                        readonly property var end: row.item.endTaskTimestampValue
                        text: end !== undefined && end !== null && end >= 1
                              ? Utils.parseDatetimeFromTimestamp(Math.floor(end / 1000)) : ""
                    }
                    Item { Layout.preferredWidth: 40; Layout.minimumWidth: 6; implicitHeight: 1 }
                    Image { source: "qrc:/" + Utils.getPlatformPngAssets(row.item.platform); Layout.preferredWidth: 12; Layout.preferredHeight: 12; sourceSize: Qt.size(24, 24) }
                    Text {
                        textFormat: Text.PlainText
                        // Whole pixels: the layout rounds down, and a fraction short elides the
                        // text. The platform's short name stays whole; the time gives way first.
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        Layout.minimumWidth: Math.min(Math.ceil(implicitWidth), 90)
                        Layout.fillWidth: true
                        Layout.maximumWidth: Math.ceil(implicitWidth)
                        elide: Text.ElideRight
                        text: " " + row.item.platform
                        font.pixelSize: 12
                        color: "#555"
                    }
                    Item { Layout.fillWidth: true }
                }
            }
            IconButton { objectName: "shareButton"; glyph: Icons.share; tip: "分享到广场" }
            IconButton { objectName: "openFileButton"; glyph: Icons.play; tip: "打开文件"; onActivated: screenState.openDownFile(row.item) }
            IconButton { objectName: "openFolderButton"; glyph: Icons.folderOpen; tip: "打开文件夹"; onActivated: screenState.openDownItem(row.item) }
            IconButton { objectName: "removeButton"; glyph: Icons.close; tip: "删除记录"; onActivated: screenState.removeDownerItem(row.item) }
        }
    }

    // Reached with Tab too (framed), Enter or Space activates it.
    component IconButton: Icon {
        id: iconButton
        property string tip
        readonly property bool focusFrame: activeFocus
        signal activated()
        size: 16
        color: "#555"
        activeFocusOnTab: true
        Keys.onReturnPressed: iconButton.activated()
        Keys.onEnterPressed: iconButton.activated()
        Keys.onSpacePressed: iconButton.activated()
        HoverHandler { id: iconHover }
        ToolTip.visible: (iconHover.hovered || iconButton.activeFocus) && tip.length > 0
        ToolTip.text: tip
        TapHandler { gesturePolicy: TapHandler.WithinBounds; onTapped: iconButton.activated() }
    }
}
