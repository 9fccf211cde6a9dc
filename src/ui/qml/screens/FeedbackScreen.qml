import QtQuick
import QtQuick.Controls.Basic
import Velk
import Velk.Core

// Feedback to the service: title, contact and text. FeedbackScreenState checks and
// sends; the page closes itself when asked to.
Page {
    id: page
    objectName: "feedbackScreen"
    background: Rectangle { color: "white" }

    FeedbackScreenState {
        id: form
        onCloseRequested: {
            const w = page.ApplicationWindow.window;
            if (w) w.back();
        }
    }

    header: TitleBar { isBack: true; title: "" }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            y: 24
            anchors.horizontalCenter: parent.horizontalCenter
            width: page.width / 2
            spacing: 18

            TextField {
                id: titleInput
                objectName: "titleInput"
                width: parent.width
                placeholderText: "请输入标题"
                maximumLength: form.maxTitleLength
                focus: true
                selectByMouse: true
                onTextChanged: form.title = text
                Component.onCompleted: forceActiveFocus()
            }
            TextField {
                objectName: "contactInput"
                width: parent.width
                placeholderText: "联系方式"
                maximumLength: form.maxContactLength
                selectByMouse: true
                onTextChanged: form.contact = text
            }
            Column {
                width: parent.width
                spacing: 4
                Text {
                    textFormat: Text.PlainText
                    text: "请输入内容"
                    font.pixelSize: 13
                    color: Theme.textSecondary
                }
                ScrollView {
                    id: contentBox
                    width: parent.width
                    // 10 lines high, growing to 16 before it scrolls.
                    readonly property real lineHeight: contentInput.font.pixelSize * 1.4
                    height: Math.min(Math.max(contentInput.implicitHeight, lineHeight * 10 + 16), lineHeight * 16 + 16)
                    TextArea {
                        id: contentInput
                        objectName: "contentInput"
                        wrapMode: TextEdit.Wrap
                        selectByMouse: true
                        font.pixelSize: 14
                        background: Rectangle {
                            radius: 6
                            border.width: contentInput.activeFocus ? 2 : 1
                            border.color: contentInput.activeFocus ? Theme.pill : "#C8CBD0"
                        }
                        // A TextArea has no maximumLength: cut back to the limit.
                        onTextChanged: {
                            if (length > form.maxContentLength)
                                remove(form.maxContentLength, length);
                            form.content = text;
                        }
                    }
                }
            }
            Button {
                id: submitButton
                objectName: "submitButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.width * 0.3
                height: 40
                enabled: !form.submitting
                onClicked: form.submit()
                background: Rectangle {
                    radius: 6
                    color: submitButton.down ? "#2F66D6" : Theme.pill
                }
                contentItem: Item {
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        visible: !form.submitting
                        text: "提交"
                        color: "white"
                        font.pixelSize: 16
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        running: form.submitting
                        visible: form.submitting
                        palette.dark: "white"
                    }
                }
            }
        }
    }
}
