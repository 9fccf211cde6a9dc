import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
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
        "/home": homeRoute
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
    // Sign-in dialog and feedback page.
    function openLoginDialog() {
        AccountDialogs.showLoginDialog();
    }
    function openFeedback() {
        stack.push(feedbackRoute);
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
    // Centred, in one step: the small start-up window must not jump before it grows.
    function layoutWindow(w, h, minW, minH) {
        WindowChrome.place(window, window.screen.virtualX + (window.screen.width - w) / 2,
                           window.screen.virtualY + (window.screen.height - h) / 2, w, h, minW, minH);
    }

    Component { id: welcomeRoute; WelcomeScreen {} }
    Component { id: homeRoute; HomeScreen {} }
    Component { id: feedbackRoute; FeedbackScreen {} }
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

    ResizeGrips { anchors.fill: parent; z: 999; target: window }
    LoadingOverlay { anchors.fill: parent; z: 1000 }
    ToastHost {}

    FolderDialog {
        id: folderDialog
        title: "选择下载目录"
        onAccepted: CommonController.folderPicked(selectedFolder)
        onRejected: CommonController.folderPicked(null)
    }
    Connections {
        target: CommonController
        function onFolderPickerRequested() {
            const start = UiUtil.pickerStartFolder(CommonController.downloadFolder);
            folderDialog.currentFolder = start;
            folderDialog.open();
            folderDialog.selectedFolder = start;   // "打开" takes the shown folder as it is
        }
        function onLoginRequested() { AccountDialogs.showLoginDialog(); }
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
