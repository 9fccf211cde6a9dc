import QtQuick
import Velk

// Grips along the edges and corners of the frameless window. The window manager resizes
// the window when it can (startSystemResize); where it cannot (no window manager, or one
// without that request), the grips resize it themselves.
Item {
    id: grips
    objectName: "resizeGrips"
    property var target: null
    property int thickness: 5
    visible: target !== null && target.visibility !== Window.Maximized && target.visibility !== Window.FullScreen

    // New geometry from the geometry at the press and how far the pointer has gone.
    function resized(edges, g, dx, dy) {
        const minW = Math.max(target.minimumWidth, 1);
        const minH = Math.max(target.minimumHeight, 1);
        let x = g.x, y = g.y, w = g.width, h = g.height;
        if (edges & Qt.LeftEdge) { w = Math.max(minW, g.width - dx); x = g.x + g.width - w; }
        if (edges & Qt.RightEdge) w = Math.max(minW, g.width + dx);
        if (edges & Qt.TopEdge) { h = Math.max(minH, g.height - dy); y = g.y + g.height - h; }
        if (edges & Qt.BottomEdge) h = Math.max(minH, g.height + dy);
        return Qt.rect(x, y, w, h);
    }

    component Grip: MouseArea {
        id: grip
        required property int edges
        property bool manual: false
        property point pressedAt
        property rect startGeometry
        hoverEnabled: true
        cursorShape: edges === Qt.LeftEdge || edges === Qt.RightEdge ? Qt.SizeHorCursor
                   : edges === Qt.TopEdge || edges === Qt.BottomEdge ? Qt.SizeVerCursor
                   : edges === (Qt.LeftEdge | Qt.TopEdge) || edges === (Qt.RightEdge | Qt.BottomEdge) ? Qt.SizeFDiagCursor
                   : Qt.SizeBDiagCursor
        onPressed: mouse => {
            manual = !grips.target.startSystemResize(edges);
            pressedAt = mapToGlobal(mouse.x, mouse.y);
            startGeometry = Qt.rect(grips.target.x, grips.target.y, grips.target.width, grips.target.height);
        }
        onPositionChanged: mouse => {
            if (!manual || !pressed)
                return;
            const p = mapToGlobal(mouse.x, mouse.y);
            const r = grips.resized(edges, startGeometry, p.x - pressedAt.x, p.y - pressedAt.y);
            WindowChrome.setGeometry(grips.target, r.x, r.y, r.width, r.height);
        }
        onReleased: manual = false
        onCanceled: manual = false
    }

    readonly property int t: thickness
    Grip { objectName: "gripLeft"; edges: Qt.LeftEdge; x: 0; y: grips.t; width: grips.t; height: grips.height - 2 * grips.t }
    Grip { objectName: "gripRight"; edges: Qt.RightEdge; x: grips.width - grips.t; y: grips.t; width: grips.t; height: grips.height - 2 * grips.t }
    Grip { objectName: "gripTop"; edges: Qt.TopEdge; x: grips.t; y: 0; width: grips.width - 2 * grips.t; height: grips.t }
    Grip { objectName: "gripBottom"; edges: Qt.BottomEdge; x: grips.t; y: grips.height - grips.t; width: grips.width - 2 * grips.t; height: grips.t }
    Grip { objectName: "gripTopLeft"; edges: Qt.LeftEdge | Qt.TopEdge; x: 0; y: 0; width: grips.t * 2; height: grips.t * 2 }
    Grip { objectName: "gripTopRight"; edges: Qt.RightEdge | Qt.TopEdge; x: grips.width - 2 * grips.t; y: 0; width: grips.t * 2; height: grips.t * 2 }
    Grip { objectName: "gripBottomLeft"; edges: Qt.LeftEdge | Qt.BottomEdge; x: 0; y: grips.height - 2 * grips.t; width: grips.t * 2; height: grips.t * 2 }
    Grip { objectName: "gripBottomRight"; edges: Qt.RightEdge | Qt.BottomEdge; x: grips.width - 2 * grips.t; y: grips.height - 2 * grips.t; width: grips.t * 2; height: grips.t * 2 }
}
