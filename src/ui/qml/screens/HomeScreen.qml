import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk
import Velk.Core

Page {
    id: page
    objectName: "homeScreen"
    background: Rectangle { color: "#F5F6F8" }

    HomeScreenState {
        id: screenState
        onWindowLayoutRequested: (w, h, minW, minH) => {
            const win = page.ApplicationWindow.window;
            if (win) win.layoutWindow(w, h, minW, minH);
        }
        onServerSearchRequested: url => screenState.search(url)
        onSearchResultReady: result => {
            const dialog = resultDialog.createObject(page.ApplicationWindow.window.contentItem, { "result": result });
            dialog.open();
        }
    }
    Component.onCompleted: screenState.init()

    // Dropped and copied links, one at a time, as if pasted into the link field; each is
    // done when its card closes, its search fails or the page comes back from parsing.
    Connections {
        target: LinkIntake
        function onLinkReady(link) {
            screenState.input = link;
            screenState.parse();
        }
    }
    Connections {
        target: screenState
        function onSearchEnded() { LinkIntake.linkDone(); }
    }
    StackView.onActivated: LinkIntake.linkDone()
    LinkDropArea { parent: page; anchors.fill: parent; z: 50 }
    ClipboardBanner {
        parent: page
        z: 40
        allowed: {
            const w = page.ApplicationWindow.window;
            return page.StackView.status === StackView.Active && !!w && !(w.openSheets > 0);
        }
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 56
        width: Math.min(parent.width - 40, 560)
    }

    Component {
        id: resultDialog
        Popup {
            id: popup
            objectName: "resultPopup"
            property var result
            modal: true
            dim: true
            // With the keyboard focus, so that Escape closes it and Enter never reaches the
            // link field behind it; Tab goes round the card's own controls.
            focus: true
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
            anchors.centerIn: parent
            width: parent.width * 0.3
            height: parent.height * 0.6
            padding: 0
            background: null
            onClosed: { LinkIntake.linkDone(); destroy(); }
            onOpened: UiUtil.moveFocusWithin(cardScope, true)
            contentItem: FocusScope {
                id: cardScope
                Keys.onTabPressed: event => { event.accepted = UiUtil.moveFocusWithin(cardScope, true); }
                Keys.onBacktabPressed: event => { event.accepted = UiUtil.moveFocusWithin(cardScope, false); }
                // Clicks inside the card stay in it.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.AllButtons
                    onWheel: wheel => { wheel.accepted = true; }
                }
                SearchResultScreen { anchors.fill: parent; result: popup.result }
            }
        }
    }

    header: TitleBar { isBack: false; title: "" }
    footer: PubBottomBar {}

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12

        // Link field, account control and history.
        RowLayout {
            id: inputRow
            Layout.fillWidth: true
            spacing: 0
            // 2 : 5 : 2 in whole pixels, so rounding never pushes the row past the page.
            readonly property int side: Math.floor((page.width - 28) * 2 / 9)
            Item { Layout.preferredWidth: inputRow.side }
            Rectangle {
                Layout.preferredWidth: page.width - 28 - 2 * inputRow.side
                Layout.preferredHeight: 38
                radius: 19
                color: "white"
                border.width: 1
                border.color: linkField.activeFocus ? Theme.pill : "#DADDE3"
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 4
                    spacing: 6
                    TextField {
                        id: linkField
                        objectName: "linkField"
                        Layout.fillWidth: true
                        placeholderText: "输入url即可解析下载"
                        maximumLength: 200
                        selectByMouse: true
                        background: null
                        font.pixelSize: 13
                        text: screenState.input
                        onTextChanged: screenState.input = text
                        onAccepted: screenState.parse()
                    }
                    Button {
                        objectName: "parseButton"
                        text: "解析"
                        Layout.preferredHeight: 30
                        onClicked: screenState.parse()
                        contentItem: Text {
                            text: parent.text
                            color: "white"
                            font.pixelSize: 13
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle { radius: 15; color: parent.down ? "#2E63CC" : Theme.pill; implicitWidth: 64 }
                    }
                }
            }
            // A long address gives way (cut with an ellipsis, whole in the tooltip), so
            // "历史" always stays in the window.
            RowLayout {
                Layout.fillWidth: false
                Layout.preferredWidth: inputRow.side
                Layout.maximumWidth: inputRow.side
                spacing: 4
                Item { Layout.fillWidth: true }
                Button {
                    id: accountButton
                    objectName: "accountButton"
                    flat: true
                    Layout.fillWidth: true
                    Layout.minimumWidth: 24
                    Layout.maximumWidth: implicitWidth
                    leftPadding: 6
                    rightPadding: 6
                    // The style's background asks for 100; the text decides here.
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    HoverHandler { id: accountHover }
                    ToolTip.visible: accountHover.hovered && CommonController.signedIn
                    ToolTip.text: text
                    text: CommonController.signedIn ? screenState.maskUsername(CommonController.username) : "登录"
                    onClicked: {
                        if (!CommonController.signedIn)
                            page.ApplicationWindow.window.openLoginDialog();
                        else
                            accountMenu.popup(accountButton, 0, accountButton.height);
                    }
                    Menu {
                        id: accountMenu
                        MenuItem {
                            contentItem: Text { text: "建议反馈"; color: Theme.pill; font.pixelSize: 13 }
                            onTriggered: page.ApplicationWindow.window.openFeedback()
                        }
                        MenuItem {
                            contentItem: Text { text: "退出"; color: Theme.bad; font.pixelSize: 13 }
                            onTriggered: CommonController.requestLogout()
                        }
                    }
                }
                Button {
                    objectName: "historyButton"
                    flat: true
                    leftPadding: 6
                    rightPadding: 6
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    text: "历史"
                    onClicked: Navigator.push("/downloads")
                }
            }
        }

        // Platform tiles.
        ListView {
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            orientation: ListView.Horizontal
            spacing: 12
            clip: true
            model: [
                { "key": "telegram", "tip": "Telegram", "image": "telegram" },
                { "key": "|" },
                { "key": "bilibili", "tip": "Bilibili", "image": "bilibili" },
                { "key": "douyin", "tip": "抖音", "image": "douyin" },
                { "key": "|" },
                { "key": "xiaohongshu", "tip": "小红书", "image": "xiaohongshu" },
                { "key": "youtube", "tip": "Youtube", "image": "youtube" },
                { "key": "pornhub", "tip": "PornHub", "image": "porn" },
                { "key": "tiktok", "tip": "TikTok", "image": "tiktok" },
                { "key": "more" }
            ]
            delegate: Item {
                required property var modelData
                width: modelData.key === "|" ? 1 : 40
                height: 40
                Rectangle {
                    visible: modelData.key === "|"
                    anchors.centerIn: parent
                    width: 1; height: 24
                    color: "#D0D3D9"
                }
                Image {
                    visible: modelData.image !== undefined
                    anchors.fill: parent
                    source: modelData.image !== undefined ? "qrc:/assets/images/" + modelData.image + ".png" : ""
                    sourceSize: Qt.size(80, 80)
                    smooth: true
                }
                Rectangle {
                    visible: modelData.key === "more"
                    anchors.fill: parent
                    radius: 20
                    color: "white"
                    border.color: "#C8CCD3"
                    border.width: 2
                    Text { anchors.centerIn: parent; text: "100+"; font.pixelSize: 11; color: Theme.textSecondary }
                }
                HoverHandler { id: tileHover }
                ToolTip.visible: tileHover.hovered && modelData.tip !== undefined
                ToolTip.text: modelData.tip !== undefined ? modelData.tip : ""
                ToolTip.delay: 300
                TapHandler {
                    enabled: modelData.key !== "|"
                    onTapped: screenState.platformTileTapped(modelData.key)
                }
            }
        }

        // Resource square.
        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Icon { glyph: Icons.square; size: 16; color: Theme.accent }
            Text { text: "资源广场"; font.pixelSize: 15; font.bold: true; color: Theme.textPrimary }
            Item { Layout.fillWidth: true }
            Repeater {
                model: screenState.categories
                Text {
                    required property string modelData
                    text: modelData
                    color: Theme.pill
                    font.pixelSize: 13
                    TapHandler { onTapped: screenState.categoryTapped(parent.modelData) }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
        }

        // Vertical tab view: feed and about page.
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10
            Column {
                Layout.alignment: Qt.AlignTop
                spacing: 8
                Repeater {
                    model: ["推荐", "关于"]
                    Rectangle {
                        required property int index
                        required property string modelData
                        width: 56; height: 30; radius: 6
                        color: screenState.tabIndex === index ? "#FFE3EA" : "transparent"
                        Text {
                            anchors.centerIn: parent
                            text: parent.modelData
                            font.family: Theme.navFontFamily
                            font.pixelSize: 14
                            font.weight: screenState.tabIndex === parent.index ? 800 : 400
                            color: screenState.tabIndex === parent.index ? Theme.accent : Theme.navInactive
                        }
                        TapHandler { onTapped: screenState.tabIndex = parent.index }
                    }
                }
            }
            // The page follows the selected tab, also when the wheel selects it; the pages
            // themselves do not scroll, so the highlight and the page always agree.
            ListView {
                id: pages
                objectName: "tabPages"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                interactive: false
                orientation: ListView.Vertical
                snapMode: ListView.SnapOneItem
                highlightRangeMode: ListView.StrictlyEnforceRange
                highlightMoveDuration: 300
                highlightMoveVelocity: -1
                model: 2
                currentIndex: screenState.tabIndex
                delegate: Loader {
                    required property int index
                    width: pages.width
                    height: pages.height
                    sourceComponent: index === 0 ? feedPage : aboutPage
                }
                WheelHandler {
                    target: null
                    acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                    onWheel: event => screenState.onWheelAngle(event.angleDelta.y)
                }
            }
        }
    }

    Component {
        id: feedPage
        // Both rows of the feed always fit: the cells (0.7 as wide as high) are sized by
        // the page's width or height, whichever is shorter, and the grid is centred.
        Item {
            GridView {
                id: grid
                objectName: "feedGrid"
                anchors.horizontalCenter: parent.horizontalCenter
                interactive: false
                width: cellWidth * 5
                height: parent.height
                cellWidth: Math.floor(Math.min(parent.width / 5, parent.height / 2 * 0.7))
                cellHeight: Math.floor(cellWidth / 0.7)
                model: screenState.feed
                delegate: Item {
                    required property int index
                    required property var modelData
                    width: grid.cellWidth
                    height: grid.cellHeight
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 5
                        radius: 8
                        color: "white"
                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: 6
                            spacing: 3
                            Item {
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                Rectangle {
                                    anchors.fill: parent
                                    radius: 6
                                    clip: true
                                    color: "transparent"
                                    Image { anchors.fill: parent; source: "qrc:/" + modelData.imageLocal; fillMode: Image.PreserveAspectCrop }
                                    Rectangle { anchors.fill: parent; color: "#55000000"; radius: 6 }
                                }
                                Icon { anchors.centerIn: parent; glyph: Icons.playCircle; size: 34; color: "#DDFFFFFF" }
                                RowLayout {
                                    anchors.left: parent.left
                                    anchors.right: parent.right
                                    anchors.bottom: parent.bottom
                                    anchors.margins: 4
                                    spacing: 4
                                    Text { text: modelData.duration; color: "white"; font.pixelSize: 10 }
                                    Text { Layout.fillWidth: true; Layout.preferredWidth: 0; text: modelData.size; elide: Text.ElideLeft; horizontalAlignment: Text.AlignRight; color: "white"; font.pixelSize: 10 }
                                }
                                TapHandler { onTapped: screenState.goHomeItem(index) }
                            }
                            FeedLine {
                                label: "标题"
                                value: modelData.title
                            }
                            FeedLine {
                                label: "来源"
                                value: modelData.platform
                                icon: "qrc:/assets/images/" + modelData.logo + ".png"
                            }
                            FeedLine {
                                label: "标签"
                                value: modelData.tags
                                valueColor: Theme.pill
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: aboutPage
        Item {
            Column {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 10
                Text { text: "感谢使用Velk下载器"; font.pixelSize: 22; color: Theme.pill }
                Row {
                    spacing: 4
                    Text { text: "本工具"; font.pixelSize: 14; anchors.baseline: free.baseline }
                    Text { id: free; text: "完全免费"; font.pixelSize: 20; color: Theme.pill }
                    Text { text: "若看到有人以此盈利贩卖请举报"; font.pixelSize: 14; anchors.baseline: free.baseline }
                }
                Flow {
                    width: parent.width
                    Text { text: "Velk下载器预计开发 pc andorid ios三端,进度随缘,可关注 "; font.pixelSize: 14 }
                    LinkText { url: "https://github.com/velk-downloader/velk" }
                }
                Text { width: parent.width; wrapMode: Text.Wrap; font.pixelSize: 14; text: "开发这款下载器的初衷是看到很喜欢的作品,希望保存下来收藏. 奈何各种下载网站同样诸多限制" }
                Text { width: parent.width; wrapMode: Text.Wrap; font.pixelSize: 14; text: "于是自己动手,\n初期设想 包括 资源广场,分享转发,为网络受限的朋友提供搜索和云端下载,最后发现都是比较鸡肋的功能,同时对服务器压力较大" }
                Text { text: "所以以上功能可能随时停用"; font.pixelSize: 14 }
                Item { width: 1; height: 30 }
                Flow {
                    width: parent.width
                    Text { text: "如果你有好的想法,"; font.pixelSize: 14 }
                    Text {
                        text: "欢迎提交反馈建议"; font.pixelSize: 14; color: Theme.pill; font.underline: true
                        TapHandler { onTapped: page.ApplicationWindow.window.openFeedback() }
                    }
                }
                Flow {
                    width: parent.width
                    Text { text: "承接桌面端与移动端应用开发,联系 "; font.pixelSize: 14 }
                    LinkText { url: "https://t.me/velk_dev" }
                }
                Flow {
                    width: parent.width
                    Text { text: "闲聊吹牛群 "; font.pixelSize: 14 }
                    LinkText { url: "https://t.me/velk_chat" }
                }
            }
            ShimmerText {
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 20
                text: "Velk"
                animating: visible && page.visible && screenState.tabIndex === 1
            }
        }
    }

    // A feed line: the label at the left, the value (with its icon) at the right, cut
    // with an ellipsis when the card is narrow.
    component FeedLine: Item {
        id: line
        property string label
        property string value
        property string icon: ""
        property color valueColor: Theme.textPrimary
        Layout.fillWidth: true
        implicitHeight: labelText.implicitHeight
        Text { id: labelText; text: line.label; font.pixelSize: 11; color: Theme.textSecondary }
        Row {
            anchors.right: parent.right
            spacing: 2
            Image {
                visible: line.icon.length > 0
                anchors.verticalCenter: parent.verticalCenter
                source: line.icon
                width: 10; height: 10
                sourceSize: Qt.size(20, 20)
            }
            Text {
                width: Math.min(implicitWidth, line.width - labelText.width - 4 - (line.icon.length > 0 ? 12 : 0))
                text: line.value
                elide: Text.ElideRight
                font.pixelSize: 11
                color: line.valueColor
            }
        }
    }

    component LinkText: Text {
        property string url
        text: url
        font.pixelSize: 14
        color: Theme.pill
        font.underline: true
        TapHandler { onTapped: screenState.copyAndOpen(parent.url) }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }
}
