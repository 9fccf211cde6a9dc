import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk
import Velk.Core

Page {
    id: page
    objectName: "homeScreen"
    background: Rectangle { color: Theme.pageBackground }

    HomeScreenState {
        id: screenState
        onWindowLayoutRequested: (w, h, minW, minH) => {
            const win = page.ApplicationWindow.window;
            if (win) win.layoutWindow(w, h, minW, minH);
        }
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
            property searchResult result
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

        HomeLinkBar {
            Layout.fillWidth: true
            input: screenState.input
            maxLength: screenState.maxInputLength
            signedIn: CommonController.signedIn
            accountText: CommonController.signedIn ? screenState.maskUsername(CommonController.username) : "登录"
            onInputEdited: text => screenState.input = text
            onInputTooLong: screenState.inputTooLong()
            onParseRequested: screenState.parse()
            onLoginRequested: AccountDialogs.showLoginDialog()
            onFeedbackRequested: page.ApplicationWindow.window.openFeedback()
            onLogoutRequested: CommonController.requestLogout()
            onHistoryRequested: Navigator.push("/downloads")
        }
        PlatformStrip {
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            model: screenState.tiles
            onTileTapped: key => screenState.platformTileTapped(key)
        }
        ResourceSquareBar {
            Layout.fillWidth: true
            categories: screenState.categories
            onCategoryTapped: name => screenState.categoryTapped(name)
        }
        HomeTabView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            tabs: ["推荐", "关于"]
            pages: [feedPage, aboutPage]
            currentIndex: screenState.tabIndex
            onTabSelected: index => screenState.tabIndex = index
            onWheelTurned: angle => screenState.onWheelAngle(angle)
        }
    }

    Component {
        id: feedPage
        FeedGrid {
            model: screenState.feed
            onItemTapped: index => screenState.goHomeItem(index)
        }
    }
    Component {
        id: aboutPage
        AboutPage {
            animating: page.visible && screenState.tabIndex === 1
            onLinkActivated: url => screenState.copyAndOpen(url)
            onFeedbackRequested: page.ApplicationWindow.window.openFeedback()
        }
    }
}
