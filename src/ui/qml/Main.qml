import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Velk
import Velk.Core

ApplicationWindow {
    id: window
    flags: Qt.Window | Qt.FramelessWindowHint
    visible: false
    title: ""
    color: "white"
    font.family: Theme.fontFamily

    // Route table: name -> page component.
    readonly property var routes: ({
        "/welcome": welcomeRoute,
        "/home": homeRoute,
        "/feedback": feedbackRoute,
        "/downloads": downloadsRoute,
        "/parse": parseRoute,
        "/telegram": telegramRoute
    })

    function pushRoute(name, properties) {
        stack.push(routes[name], properties || {});
    }
    function replaceRoute(name, properties) {
        stack.replace(null, routes[name], properties || {});
    }
    function pushPage(component, properties) {
        stack.push(component, properties || {});
    }
    function back() {
        if (stack.depth > 1)
            stack.pop();
    }
    // The feedback page.
    function openFeedback() {
        Navigator.push("/feedback");
    }
    // Each account dialog is made when asked for and destroyed when it closes, so its
    // inputs start empty every time.
    function showAccountDialog(component, kind) {
        const dialog = component.createObject(window.contentItem);
        if (!dialog) {
            AccountDialogs.dialogClosed(kind);
            return;
        }
        dialog.closed.connect(function() {
            AccountDialogs.dialogClosed(kind);
            // Also runs while the window is torn down, when the dialog is already going.
            if (dialog && typeof dialog.destroy === "function")
                dialog.destroy();
        });
        dialog.open();
    }
    // Where it was at the last exit (clamped to the screens present), else centred; in one
    // step: the small start-up window must not jump before it grows.
    function layoutWindow(w, h, minW, minH) {
        WindowMemory.restore(window, w, h, minW, minH);
    }

    Component { id: welcomeRoute; WelcomeScreen {} }
    Component { id: homeRoute; HomeScreen {} }
    Component { id: feedbackRoute; FeedbackScreen {} }
    Component { id: downloadsRoute; DownerScreen { tabIndex: 1; showTitleBar: true } }
    Component { id: parseRoute; PubUrlParseScreen {} }
    Component { id: telegramRoute; TelegramScreen {} }
    Component { id: loginDialogComponent; LoginDialog {} }
    Component { id: registerDialogComponent; RegisterDialog {} }

    StackView {
        id: stack
        objectName: "routeStack"
        anchors.fill: parent
        initialItem: welcomeRoute

        pushEnter: fade.createObject(stack)
        pushExit: fadeOut.createObject(stack)
        popEnter: fade.createObject(stack)
        popExit: fadeOut.createObject(stack)
        replaceEnter: fade.createObject(stack)
        replaceExit: fadeOut.createObject(stack)
    }
    Component {
        id: fade
        Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 50 } }
    }
    Component {
        id: fadeOut
        Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 50 } }
    }

    // Leaving: running tasks are cancelled (their partial files removed) before the
    // controller quits; with tasks running the user is asked first.
    property bool leaving: false
    function leave() {
        leaving = true;
        WindowMemory.save(window);
        window.hide();
        CommonController.requestExit();
    }
    onClosing: (close) => {
        close.accepted = false;
        if (leaving)
            return;
        if (CommonController.hasActiveTasks())
            exitConfirm.open();
        else
            window.leave();
    }
    Dialog {
        id: exitConfirm
        objectName: "exitConfirm"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        contentItem: Text {
            textFormat: Text.PlainText
            text: "有任务正在下载，确定退出吗？\n未完成的任务会暂停，下次启动后可继续。"
            font.pixelSize: 14
            color: Theme.textPrimary
        }
        footer: Row {
            spacing: 12
            padding: 12
            layoutDirection: Qt.RightToLeft
            Button { objectName: "exitConfirmOk"; text: "确定"; onClicked: { exitConfirm.close(); window.leave(); } }
            Button { objectName: "exitConfirmCancel"; text: "取消"; onClicked: exitConfirm.close() }
        }
    }

    // Download sheets open over the status bar (they count themselves here).
    property int openSheets: 0
    // The update's status above every sheet and popup: always while it leads to the
    // program's exit (the countdown, a failed check), and whenever a sheet hides the bar.
    Rectangle {
        objectName: "updateBanner"
        parent: T.Overlay.overlay
        z: 1002
        visible: CommonController.updateStatusText.length > 0
                 && (CommonController.updateInstalling || CommonController.updateExitPending || window.openSheets > 0)
        anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
        y: 40
        width: bannerText.implicitWidth + 32
        height: 32
        radius: 16
        color: "#333844"
        Text {
            id: bannerText
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: CommonController.updateStatusText
            font.pixelSize: 13
            color: "white"
        }
    }

    ResizeGrips { anchors.fill: parent; z: 999; target: window }
    LoadingOverlay { anchors.fill: parent; z: 1000 }
    ToastHost {}
    FocusFrame {}

    FolderPicker {
        id: folderDialog
        onPicked: folder => CommonController.folderPicked(folder)
        onCancelled: CommonController.folderPicked(null)
    }
    Connections {
        target: CommonController
        function onFolderPickerRequested() {
            folderDialog.openAt(UiUtil.pickerStart(CommonController.downloadFolder));
        }
    }
    // Every page change a state asks for.
    Connections {
        target: Navigator
        function onRouteRequested(route, properties, replace) {
            if (!window.routes[route]) {
                console.warn("no page for route", route);
                return;
            }
            if (replace)
                window.replaceRoute(route, properties);
            else
                window.pushRoute(route, properties);
        }
        function onBackRequested() { window.back(); }
    }
    Connections {
        target: AccountDialogs
        function onLoginDialogRequested() { window.showAccountDialog(loginDialogComponent, AccountDialogs.Login); }
        function onRegisterDialogRequested() { window.showAccountDialog(registerDialogComponent, AccountDialogs.Register); }
    }

    // The native window is ready once the component is complete: show it small.
    Component.onCompleted: {
        WindowChrome.setGeometry(window, screen.virtualX + (screen.width - 120) / 2,
                                 screen.virtualY + (screen.height - 120) / 2, 120, 120);
        show();
    }
}
