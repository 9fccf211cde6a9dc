import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk
import Velk.Core

// The search box over the finished list: it narrows `source` as the user types (title,
// platform, file name); `model` is what the list shows. Escape empties a filled box first.
Rectangle {
    id: box
    property alias source: filter.sourceModel
    readonly property alias model: filter
    readonly property alias query: field.text
    implicitHeight: 36
    color: "white"

    DownedFilterModel {
        id: filter
        query: field.text
    }

    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.line }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 6
        Icon { glyph: Icons.magnify; size: 15; color: "#8A8F99" }
        TextField {
            id: field
            objectName: "historySearchField"
            Layout.fillWidth: true
            placeholderText: "搜索下载记录（标题、平台、文件名）"
            selectByMouse: true
            maximumLength: 100
            font.pixelSize: 12
            background: null
            // No border to show the focus: the window's frame does, when Tab brought it here.
            readonly property bool focusFrame: activeFocus && (focusReason === Qt.TabFocusReason || focusReason === Qt.BacktabFocusReason)
            Keys.onEscapePressed: event => {
                if (text.length > 0) {
                    text = "";
                    event.accepted = true;
                } else {
                    event.accepted = false;
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "historySearchCount"
            visible: field.text.length > 0
            text: filter.count + " 条"
            font.pixelSize: 12
            color: "#8A8F99"
        }
        Icon {
            objectName: "historySearchClear"
            visible: field.text.length > 0
            glyph: Icons.close
            size: 14
            color: "#8A8F99"
            TapHandler { onTapped: field.text = "" }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
