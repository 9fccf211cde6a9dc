import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Qt.labs.folderlistmodel
import Velk

// The download-folder picker. The folder shown is the one chosen (also when it has no
// sub-folders); a click highlights a sub-folder, a double click or Enter goes into it.
// Qt's own folder dialog offers neither, nor a way to make a folder.
Popup {
    id: picker
    objectName: "folderPicker"
    property url folder
    property string title: "选择下载目录"
    signal picked(url folder)
    signal cancelled()

    property bool chosen: false
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(560, parent.width - 40) : 560
    height: parent ? Math.min(480, parent.height - 60) : 480
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 16
    background: Rectangle { radius: 10; color: "white" }

    function openAt(start) {
        chosen = false;
        folder = start;
        creating = false;
        pathError.text = "";
        open();
        folderList.forceActiveFocus();
    }
    function goTo(url) {
        if (url.toString().length === 0)
            return;
        folder = url;
        pathError.text = "";
        folderList.currentIndex = -1;
    }
    function choose() {
        chosen = true;
        UiUtil.rememberPicked(folder);
        close();
        picked(folder);
    }
    onClosed: if (!chosen) cancelled()

    property bool creating: false
    function createFolder() {
        const error = UiUtil.makeFolder(folder, newName.text);
        if (error.length > 0) {
            createError.text = error;
            return;
        }
        const name = newName.text.trim();
        creating = false;
        // Into the new folder at once: that is what it was made for.
        goTo(UiUtil.childFolder(folder, name));
        folderList.forceActiveFocus();
    }

    FolderListModel {
        id: folders
        folder: picker.folder
        showFiles: false
        showDirs: true
        showDotAndDotDot: false
        showHidden: false
        sortCaseSensitive: false
    }

    contentItem: ColumnLayout {
        id: body
        spacing: 8
        // Tab and Shift+Tab stay inside the picker.
        Keys.onTabPressed: event => { event.accepted = UiUtil.moveFocusWithin(body, true); }
        Keys.onBacktabPressed: event => { event.accepted = UiUtil.moveFocusWithin(body, false); }

        Text {
            textFormat: Text.PlainText
            objectName: "folderPickerTitle"
            text: picker.title
            font.pixelSize: 15
            font.bold: true
            color: Theme.textPrimary
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Button {
                objectName: "folderUpButton"
                text: "上一级"
                enabled: UiUtil.parentFolder(picker.folder).toString().length > 0
                onClicked: picker.goTo(UiUtil.parentFolder(picker.folder))
            }
            TextField {
                id: pathField
                objectName: "folderPathField"
                Layout.fillWidth: true
                Layout.minimumWidth: 40
                selectByMouse: true
                font.pixelSize: 12
                text: UiUtil.displayPath(picker.folder)
                onAccepted: {
                    const url = UiUtil.folderFromText(text);
                    if (url.toString().length === 0)
                        pathError.text = "没有这个文件夹";
                    else
                        picker.goTo(url);
                }
            }
        }
        Text {
            id: pathError
            textFormat: Text.PlainText
            objectName: "folderPathError"
            visible: text.length > 0
            Layout.fillWidth: true
            elide: Text.ElideRight
            color: Theme.bad
            font.pixelSize: 12
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            border.color: "#DADDE3"
            radius: 4
            ListView {
                id: folderList
                objectName: "folderList"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                model: folders
                currentIndex: -1
                activeFocusOnTab: true
                keyNavigationEnabled: true
                ScrollBar.vertical: ScrollBar {}
                Keys.onReturnPressed: if (currentIndex >= 0) picker.goTo(folders.get(currentIndex, "fileUrl"))
                Keys.onEnterPressed: if (currentIndex >= 0) picker.goTo(folders.get(currentIndex, "fileUrl"))
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Backspace) {
                        picker.goTo(UiUtil.parentFolder(picker.folder));
                        event.accepted = true;
                    }
                }
                delegate: Rectangle {
                    id: row
                    required property int index
                    required property string fileName
                    required property url fileUrl
                    objectName: "folderRow"
                    width: ListView.view ? ListView.view.width : 0
                    height: 30
                    color: ListView.isCurrentItem ? "#DCE6FF" : (rowHover.hovered ? "#F3F5F8" : "white")
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 8
                        spacing: 6
                        Icon { anchors.verticalCenter: parent.verticalCenter; glyph: Icons.folderOpen; size: 14; color: "#E0A526" }
                        Text {
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            width: row.width - 40
                            text: row.fileName
                            elide: Text.ElideMiddle
                            font.pixelSize: 13
                            color: Theme.textPrimary
                        }
                    }
                    HoverHandler { id: rowHover }
                    TapHandler {
                        onTapped: { folderList.currentIndex = row.index; folderList.forceActiveFocus(); }
                        onDoubleTapped: picker.goTo(row.fileUrl)
                    }
                }
                // The list's own count: the model's count is not re-announced when a folder's
                // rows come in after an empty one, and the text stayed over them.
                Text {
                    textFormat: Text.PlainText
                    objectName: "folderListEmpty"
                    anchors.centerIn: parent
                    visible: folderList.count === 0 && folders.status === FolderListModel.Ready
                    text: "此文件夹里没有子文件夹"
                    color: Theme.textSecondary
                    font.pixelSize: 12
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: picker.creating
            spacing: 6
            TextField {
                id: newName
                objectName: "newFolderName"
                Layout.fillWidth: true
                Layout.minimumWidth: 40
                placeholderText: "新文件夹名称"
                maximumLength: 120
                font.pixelSize: 12
                onAccepted: picker.createFolder()
                onTextEdited: createError.text = ""
            }
            Button { objectName: "createFolderButton"; text: "创建"; onClicked: picker.createFolder() }
            Button { text: "取消"; onClicked: { picker.creating = false; folderList.forceActiveFocus(); } }
        }
        Text {
            id: createError
            textFormat: Text.PlainText
            objectName: "newFolderError"
            visible: picker.creating && text.length > 0
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: Theme.bad
            font.pixelSize: 12
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Button {
                objectName: "newFolderButton"
                text: "新建文件夹"
                onClicked: {
                    picker.creating = true;
                    newName.text = "";
                    createError.text = "";
                    newName.forceActiveFocus();
                }
            }
            Item { Layout.fillWidth: true }
            Button { objectName: "folderCancelButton"; text: "取消"; onClicked: picker.close() }
            Button {
                objectName: "folderChooseButton"
                text: "选择此文件夹"
                highlighted: true
                onClicked: picker.choose()
            }
        }
    }
}
