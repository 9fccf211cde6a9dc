import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk

// The link field with its parse button, the account control and the history button.
Item {
    id: bar
    required property string input
    required property bool signedIn
    // The account as shown (masked); "登录" while signed out.
    required property string accountText
    // The most the field takes; a longer paste is refused whole (inputTooLong), not cut.
    required property int maxLength
    signal inputEdited(string text)
    signal inputTooLong()
    signal parseRequested()
    signal loginRequested()
    signal feedbackRequested()
    signal logoutRequested()
    signal historyRequested()

    implicitHeight: inputRow.implicitHeight

    RowLayout {
        id: inputRow
        anchors.fill: parent
        spacing: 0
        // 2 : 5 : 2 in whole pixels, so rounding never pushes the row past the page.
        readonly property int side: Math.floor(bar.width * 2 / 9)
        Item { Layout.preferredWidth: inputRow.side }
        Rectangle {
            Layout.preferredWidth: bar.width - 2 * inputRow.side
            Layout.preferredHeight: 38
            radius: 19
            color: "white"
            border.width: 1
            border.color: linkField.activeFocus ? Theme.pill : Theme.fieldBorder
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
                    // One over the limit: a longer paste arrives cut to this and is told
                    // apart from one that fits.
                    maximumLength: bar.maxLength + 1
                    selectByMouse: true
                    background: null
                    font.pixelSize: 13
                    text: bar.input
                    onTextChanged: {
                        if (text.length > bar.maxLength) {
                            bar.inputTooLong();
                            text = Qt.binding(() => bar.input);
                            return;
                        }
                        bar.inputEdited(text);
                    }
                    onAccepted: bar.parseRequested()
                }
                Button {
                    objectName: "parseButton"
                    text: "解析"
                    Layout.preferredHeight: 30
                    onClicked: bar.parseRequested()
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: parent.text
                        color: "white"
                        font.pixelSize: 13
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle { radius: 15; color: parent.down ? Theme.pillPressed : Theme.pill; implicitWidth: 64 }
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
                PlainToolTip { visible: accountHover.hovered && bar.signedIn; text: accountButton.text }
                text: bar.accountText
                onClicked: {
                    if (!bar.signedIn)
                        bar.loginRequested();
                    else
                        accountMenu.popup(accountButton, 0, accountButton.height);
                }
                Menu {
                    id: accountMenu
                    MenuItem {
                        contentItem: Text { textFormat: Text.PlainText; text: "建议反馈"; color: Theme.pill; font.pixelSize: 13 }
                        onTriggered: bar.feedbackRequested()
                    }
                    MenuItem {
                        contentItem: Text { textFormat: Text.PlainText; text: "退出"; color: Theme.bad; font.pixelSize: 13 }
                        onTriggered: bar.logoutRequested()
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
                onClicked: bar.historyRequested()
            }
        }
    }
}
