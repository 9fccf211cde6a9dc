import QtQuick
import QtQuick.Layouts
import Velk

// The vertical tab view: the tab names at the left, the selected page beside them.
RowLayout {
    id: view
    // The tab names and, in the same order, their pages.
    required property var tabs
    required property list<Component> pages
    required property int currentIndex
    signal tabSelected(int index)
    // Qt's wheel delta over the pages (120 per notch, negative downwards).
    signal wheelTurned(int angleDeltaY)

    spacing: 10
    Column {
        Layout.alignment: Qt.AlignTop
        spacing: 8
        Repeater {
            model: view.tabs
            Rectangle {
                required property int index
                required property string modelData
                objectName: "homeTab"
                width: 56; height: 30; radius: 6
                activeFocusOnTab: true
                readonly property bool focusFrame: activeFocus
                Keys.onReturnPressed: view.tabSelected(index)
                Keys.onEnterPressed: view.tabSelected(index)
                Keys.onSpacePressed: view.tabSelected(index)
                color: view.currentIndex === index ? Theme.accentSoft : "transparent"
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: parent.modelData
                    font.family: Theme.navFontFamily
                    font.pixelSize: 14
                    font.weight: view.currentIndex === parent.index ? 800 : 400
                    color: view.currentIndex === parent.index ? Theme.accent : Theme.navInactive
                }
                TapHandler { onTapped: view.tabSelected(parent.index) }
            }
        }
    }
    // The page follows the selected tab, also when the wheel selects it; the pages
    // themselves do not scroll, so the highlight and the page always agree.
    ListView {
        id: pageList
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
        model: view.pages.length
        currentIndex: view.currentIndex
        delegate: Loader {
            required property int index
            width: pageList.width
            height: pageList.height
            // Tab skips the page that is out of sight.
            enabled: index === view.currentIndex
            sourceComponent: view.pages[index]
        }
        WheelHandler {
            target: null
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
            onWheel: event => view.wheelTurned(event.angleDelta.y)
        }
    }
}
