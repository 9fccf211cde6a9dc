import QtQuick
import Velk

// Thanks, what the program is for and where to reach its makers.
Item {
    id: about
    // The name at the bottom shimmers while the page is shown.
    property bool animating: false
    signal linkActivated(string url)
    signal feedbackRequested()

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10
        Text { textFormat: Text.PlainText; text: "感谢使用Velk下载器"; font.pixelSize: 22; color: Theme.pill }
        Row {
            spacing: 4
            Text { textFormat: Text.PlainText; text: "本工具"; font.pixelSize: 14; anchors.baseline: free.baseline }
            Text { id: free; textFormat: Text.PlainText; text: "完全免费"; font.pixelSize: 20; color: Theme.pill }
            Text { textFormat: Text.PlainText; text: "若看到有人以此盈利贩卖请举报"; font.pixelSize: 14; anchors.baseline: free.baseline }
        }
        Flow {
            width: parent.width
            Text { textFormat: Text.PlainText; text: "Velk下载器预计开发 pc andorid ios三端,进度随缘,可关注 "; font.pixelSize: 14 }
            LinkText { url: "https://github.com/velk-downloader/velk" }
        }
        Text { textFormat: Text.PlainText; width: parent.width; wrapMode: Text.Wrap; font.pixelSize: 14; text: "开发这款下载器的初衷是看到很喜欢的作品,希望保存下来收藏. 奈何各种下载网站同样诸多限制" }
        Text { textFormat: Text.PlainText; width: parent.width; wrapMode: Text.Wrap; font.pixelSize: 14; text: "于是自己动手,\n初期设想 包括 资源广场,分享转发,为网络受限的朋友提供搜索和云端下载,最后发现都是比较鸡肋的功能,同时对服务器压力较大" }
        Text { textFormat: Text.PlainText; text: "所以以上功能可能随时停用"; font.pixelSize: 14 }
        Item { width: 1; height: 30 }
        Flow {
            width: parent.width
            Text { textFormat: Text.PlainText; text: "如果你有好的想法,"; font.pixelSize: 14 }
            Text {
                textFormat: Text.PlainText
                objectName: "aboutLink"
                text: "欢迎提交反馈建议"; font.pixelSize: 14; color: Theme.pill; font.underline: true
                activeFocusOnTab: true
                readonly property bool focusFrame: activeFocus
                Keys.onReturnPressed: about.feedbackRequested()
                Keys.onEnterPressed: about.feedbackRequested()
                Keys.onSpacePressed: about.feedbackRequested()
                TapHandler { onTapped: about.feedbackRequested() }
            }
        }
        Flow {
            width: parent.width
            Text { textFormat: Text.PlainText; text: "承接桌面端与移动端应用开发,联系 "; font.pixelSize: 14 }
            LinkText { url: "https://t.me/velk_dev" }
        }
        Flow {
            width: parent.width
            Text { textFormat: Text.PlainText; text: "闲聊吹牛群 "; font.pixelSize: 14 }
            LinkText { url: "https://t.me/velk_chat" }
        }
    }
    ShimmerText {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        text: "Velk"
        animating: visible && about.animating
    }

    component LinkText: Text {
        id: link
        textFormat: Text.PlainText
        property string url
        objectName: "aboutLink"
        text: url
        // Reached with Tab too (framed), Enter or Space opens it.
        activeFocusOnTab: true
        readonly property bool focusFrame: activeFocus
        Keys.onReturnPressed: about.linkActivated(link.url)
        Keys.onEnterPressed: about.linkActivated(link.url)
        Keys.onSpacePressed: about.linkActivated(link.url)
        font.pixelSize: 14
        color: Theme.pill
        font.underline: true
        TapHandler { onTapped: about.linkActivated(parent.url) }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }
}
