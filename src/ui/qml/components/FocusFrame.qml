import QtQuick
import QtQuick.Templates as T
import Velk

// A frame around the control that has the keyboard focus (reached with Tab), drawn in the
// window's overlay above pages and popups, whatever the control draws itself.
Item {
    id: frameHost
    objectName: "focusFrameHost"
    anchors.fill: parent
    z: 999999
    // Declared inside the window's content; moved into the overlay once made.
    Component.onCompleted: if (T.Overlay.overlay) parent = T.Overlay.overlay

    readonly property var window: frameHost.Window.window
    property Item target: null
    property rect box: Qt.rect(0, 0, 0, 0)

    function follow() {
        const item = window ? window.activeFocusItem : null;
        target = item && UiUtil.showsFocusFrame(item) ? item : null;
        place();
    }
    function place() {
        if (!target || !target.visible) {
            box = Qt.rect(0, 0, 0, 0);
            return;
        }
        const p = target.mapToItem(frameHost, 0, 0);
        box = Qt.rect(p.x, p.y, target.width, target.height);
    }
    Connections {
        target: frameHost.window
        function onActiveFocusItemChanged() { frameHost.follow(); settle.restart(); }
        function onWidthChanged() { frameHost.place(); }
        function onHeightChanged() { frameHost.place(); }
    }
    // visualFocus is set after the focus moves; popups and sheets slide in a moment.
    Timer { id: settle; interval: 320; onTriggered: frameHost.follow() }
    Connections {
        target: frameHost.target
        ignoreUnknownSignals: true
        function onVisualFocusChanged() { frameHost.follow(); }
        function onXChanged() { frameHost.place(); }
        function onYChanged() { frameHost.place(); }
        function onWidthChanged() { frameHost.place(); }
        function onHeightChanged() { frameHost.place(); }
        function onVisibleChanged() { frameHost.place(); }
    }

    Rectangle {
        objectName: "focusFrame"
        visible: frameHost.target !== null && frameHost.box.width > 0
        x: frameHost.box.x - 2
        y: frameHost.box.y - 2
        width: frameHost.box.width + 4
        height: frameHost.box.height + 4
        radius: 4
        color: "transparent"
        border.width: 2
        border.color: Theme.pill
    }
}
