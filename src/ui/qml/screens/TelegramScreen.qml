import QtQuick
import QtQuick.Controls.Basic
import Velk
import Velk.Core

// The Telegram client: QR sign-in, then the chat list and the selected chat's messages,
// with a side drawer. One TDLib client runs while the page is open.
Page {
    id: page
    objectName: "telegramScreen"
    background: Rectangle { color: "white" }
    focus: true

    property alias tgState: screenState

    TelegramMainScreenState {
        id: screenState
        onDrawerCloseRequested: sideDrawer.close()
    }
    Component.onCompleted: {
        screenState.initState();
        pageFocus.forceActiveFocus();
    }
    Component.onDestruction: screenState.dispose()

    // Esc, wherever the focus is on the page: no chat selected; with none selected, the
    // page closes.
    Keys.onEscapePressed: {
        if (screenState.hasCurrentChat)
            screenState.clearCurrentChat();
        else
            page.ApplicationWindow.window.back();
    }
    // A tap that no control takes gives the page the focus (and takes it from the boxes).
    // The page is a focus scope: focusing it would hand the focus straight back to the box
    // that had it, so a plain item takes it; its keys still reach the page's Esc.
    Item { id: pageFocus; objectName: "tgPageFocus" }
    TapHandler { onTapped: pageFocus.forceActiveFocus() }

    TitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        isBack: true
        title: "自定义客户端"
    }

    Item {
        id: body
        objectName: "tgBody"
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        BusyIndicator {
            objectName: "tgLoading"
            anchors.centerIn: parent
            running: screenState.pageState === "loading"
            visible: running
        }
        Text {
            textFormat: Text.PlainText
            objectName: "tgSetupError"
            anchors.centerIn: parent
            width: Math.min(parent.width - 40, 520)
            visible: screenState.pageState === "" && screenState.setupError.length > 0
            text: screenState.setupError
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 14
            color: Theme.textSecondary
        }
        Loader {
            anchors.centerIn: parent
            active: screenState.pageState === "qrcode"
            sourceComponent: TgQrLogin { link: screenState.qrLink }
        }
        Loader {
            anchors.fill: parent
            active: screenState.pageState === "ready"
            sourceComponent: readyPage
        }
    }

    Component {
        id: readyPage
        Item {
            // Chat pane.
            Item {
                id: chatPane
                objectName: "tgChatPane"
                width: 320
                height: parent.height
                Item {
                    id: topBar
                    width: parent.width
                    height: 50
                    ToolButton {
                        id: menuButton
                        objectName: "tgMenuButton"
                        x: 6
                        anchors.verticalCenter: parent.verticalCenter
                        width: 36
                        height: 36
                        contentItem: Icon { glyph: Icons.menu; size: 22; color: "#707579" }
                        background: Rectangle { radius: 18; color: menuButton.hovered ? "#EEEEEE" : "transparent" }
                        onClicked: sideDrawer.open()
                    }
                    TextField {
                        id: search
                        objectName: "tgSearch"
                        anchors.left: menuButton.right
                        anchors.leftMargin: 6
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        height: 34
                        placeholderText: "输入消息连接搜索"
                        font.pixelSize: 13
                        text: screenState.searchText
                        onTextEdited: screenState.searchText = text
                        onAccepted: screenState.submitSearch(text)
                        background: Rectangle { radius: 17; color: "#F1F2F4" }
                        leftPadding: 14
                    }
                }
                ListView {
                    id: chats
                    objectName: "tgChatList"
                    anchors.top: topBar.bottom
                    anchors.bottom: parent.bottom
                    width: parent.width
                    clip: true
                    model: screenState.chatList
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    delegate: TgChatRow {
                        required property var view
                        required property int index
                        width: ListView.view.width
                        tg: screenState
                        preview: view
                        selected: screenState.hasCurrentChat && screenState.currentChatId === view.id
                        hovered: screenState.hoverIndex === index
                        onTapped: screenState.clickChat(view.id)
                        onHoverMoved: inside => {
                            if (inside)
                                screenState.hoverIndex = index;
                            else if (screenState.hoverIndex === index)
                                screenState.hoverIndex = -1;
                        }
                    }
                }
            }
            Rectangle {
                id: divider
                anchors.left: chatPane.right
                width: 1
                height: parent.height
                color: "#DADCE0"
            }

            // Message pane.
            Item {
                id: messagePane
                objectName: "tgMessagePane"
                anchors.left: divider.right
                anchors.right: parent.right
                height: parent.height
                clip: true
                Image {
                    anchors.fill: parent
                    source: "qrc:/assets/images/tgbg.jpeg"
                    fillMode: Image.Stretch
                    asynchronous: true
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "tgNoChat"
                    anchors.centerIn: parent
                    visible: !screenState.hasCurrentChat
                    text: "请选择一个会话"
                    font.pixelSize: 14
                    color: "white"
                    Rectangle {
                        z: -1
                        anchors.centerIn: parent
                        width: parent.width + 20
                        height: parent.height + 8
                        radius: height / 2
                        color: "#55000000"
                    }
                }
                Loader {
                    anchors.fill: parent
                    active: screenState.hasCurrentChat
                    sourceComponent: chatView
                }
            }
        }
    }

    Component {
        id: chatView
        Item {
            id: chatItem
            Rectangle {
                id: header
                objectName: "tgChatHeader"
                width: parent.width
                height: 50
                color: "white"
                TgAvatar {
                    id: headerAvatar
                    tg: screenState
                    chatId: screenState.currentChatId
                    title: screenState.currentChatTitle
                    fileId: screenState.currentChatPhotoFileId
                    size: 46
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "tgChatHeaderTitle"
                    anchors.left: headerAvatar.right
                    anchors.leftMargin: 10
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: screenState.currentChatTitle
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    color: Theme.textPrimary
                }
            }
            ListView {
                id: messages
                objectName: "tgMessageList"
                anchors.top: header.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                clip: true
                // Newest at the bottom, older ones above; 60 free under the newest.
                verticalLayoutDirection: ListView.BottomToTop
                model: screenState.messageList
                header: Item { width: 1; height: 60 }
                ScrollBar.vertical: ScrollBar {}
                delegate: TgMessage {
                    required property var view
                    width: ListView.view.width
                    tg: screenState
                    info: view
                    windowWidth: page.width
                }
            }
            Loader {
                id: boxLoader
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                active: screenState.canSendMessages
                sourceComponent: messageBox
                onLoaded: item.chatItemWidth = Qt.binding(() => chatItem.width)
            }
        }
    }

    Component {
        id: messageBox
        ScrollView {
            id: boxScroll
            property real chatItemWidth: 300
            objectName: "tgMessageBoxView"
            // 300 wide; a narrower pane (the window at its minimum width) narrows it.
            width: Math.min(300, chatItemWidth - 20)
            // One to five lines.
            height: Math.min(box.implicitHeight, box.topPadding + box.bottomPadding + 5 * box.lineHeightPx)
            TextArea {
                id: box
                objectName: "tgMessageBox"
                readonly property real lineHeightPx: fontMetrics.lineSpacing
                placeholderText: "输入消息 回车发送 shift+回车换行"
                wrapMode: TextEdit.Wrap
                font.pixelSize: 14
                topPadding: 8
                bottomPadding: 8
                leftPadding: 12
                rightPadding: 12
                background: Rectangle { radius: 10; color: "#D9FFFFFF"; border.color: "#33000000" }
                FontMetrics { id: fontMetrics; font: box.font }
                text: screenState.msgContent
                onTextChanged: if (screenState.msgContent !== text) screenState.msgContent = text
                Connections {
                    target: screenState
                    function onMsgContentChanged() {
                        if (box.text !== screenState.msgContent)
                            box.text = screenState.msgContent;
                    }
                }
                // Enter sends, Shift+Enter is left to the box (a line break). Keys reach
                // this handler only while the box has the focus.
                Keys.onPressed: event => {
                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                            && !(event.modifiers & Qt.ShiftModifier)) {
                        event.accepted = true;
                        screenState.submitMsgContent();
                    }
                }
            }
        }
    }

    Drawer {
        id: sideDrawer
        objectName: "tgDrawer"
        edge: Qt.LeftEdge
        y: titleBar.height
        width: 320
        height: page.height - titleBar.height
        padding: 0
        contentItem: TgDrawer {
            tg: screenState
            playing: sideDrawer.visible
            onCloseRequested: sideDrawer.close()
        }
    }
}
