import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk
import Velk.Core

// The site parse page for Bilibili and Douyin links: loading, the site's browser while it
// asks for a captcha, then the result table.
Page {
    id: page
    objectName: "pubUrlParseScreen"
    property string url: ""
    property string platform: ""
    readonly property alias parseState: screenState
    background: Rectangle { color: "#F5F6F8" }

    header: TitleBar { isBack: true; title: "" }
    footer: PubBottomBar {}

    PubUrlParseScreenState {
        id: screenState
        url: page.url
        platform: page.platform
    }
    Component.onCompleted: {
        screenState.start();
        pageFocus.forceActiveFocus();
    }
    Component.onDestruction: screenState.dispose()
    // Escape leaves the page (and its parse) as the title bar's × does.
    Keys.onEscapePressed: page.ApplicationWindow.window.back()
    Item { id: pageFocus; objectName: "parsePageFocus" }

    Item {
        id: content
        objectName: "parseContent"
        anchors.fill: parent

        Column {
            anchors.centerIn: parent
            spacing: 10
            visible: screenState.contentKind === "loading"
            BusyIndicator {
                objectName: "parseLoading"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: parent.visible
                running: visible
            }
            Text {
                textFormat: Text.PlainText
                objectName: "parseLoadingText"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "正在解析，按 Esc 或右上角 × 取消"
                font.pixelSize: 13
                color: Theme.textSecondary
            }
        }

        // The browser lives here from its creation, hidden until the site asks for a captcha,
        // so that the page loads in a window like any other.
        Rectangle {
            id: browserHost
            objectName: "browserHost"
            anchors.fill: parent
            color: "white"
            visible: screenState.contentKind === "webview"
            property Item view: screenState.browserView
            onViewChanged: {
                if (!view)
                    return;
                view.parent = browserHost;
                view.anchors.fill = browserHost;
                view.smooth = false;
            }
        }

        Text {
            textFormat: Text.PlainText
            objectName: "parseFailed"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 40)
            visible: screenState.contentKind === "failed"
            text: screenState.failureText.length > 0 ? screenState.failureText : "解析失败"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 16
            color: Theme.textPrimary
        }

        Loader {
            objectName: "douyinTableLoader"
            anchors.fill: parent
            active: screenState.contentKind === "douyin"
            sourceComponent: DouyinResultTable { parseState: screenState }
        }

        Loader {
            objectName: "bilibiliTableLoader"
            anchors.fill: parent
            active: screenState.contentKind === "bilibili"
            sourceComponent: BilibiliResultTable { parseState: screenState }
        }

        Text {
            textFormat: Text.PlainText
            objectName: "parseError"
            anchors.centerIn: parent
            visible: screenState.contentKind === "error"
            text: "异常"
            font.pixelSize: 16
            color: Theme.textPrimary
        }
    }
}
