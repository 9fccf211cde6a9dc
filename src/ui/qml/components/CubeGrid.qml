import QtQuick

// A 3 × 3 grid of cubes that shrink and grow in a diagonal wave.
Item {
    id: root
    property color color: "#FF597C"
    property int cycle: 1200
    implicitWidth: 60
    implicitHeight: 60

    readonly property var delays: [0.2, 0.3, 0.4, 0.1, 0.2, 0.3, 0.0, 0.1, 0.2]

    Grid {
        anchors.fill: parent
        columns: 3
        Repeater {
            model: 9
            Rectangle {
                required property int index
                width: root.width / 3
                height: root.height / 3
                color: root.color
                transform: Scale {
                    id: sc
                    origin.x: width / 2
                    origin.y: height / 2
                }
                SequentialAnimation {
                    running: root.visible
                    loops: Animation.Infinite
                    PauseAnimation { duration: root.delays[index] * root.cycle }
                    SequentialAnimation {
                        loops: Animation.Infinite
                        ParallelAnimation {
                            NumberAnimation { target: sc; property: "xScale"; from: 1; to: 0; duration: root.cycle * 0.35; easing.type: Easing.InOutQuad }
                            NumberAnimation { target: sc; property: "yScale"; from: 1; to: 0; duration: root.cycle * 0.35; easing.type: Easing.InOutQuad }
                        }
                        ParallelAnimation {
                            NumberAnimation { target: sc; property: "xScale"; from: 0; to: 1; duration: root.cycle * 0.35; easing.type: Easing.InOutQuad }
                            NumberAnimation { target: sc; property: "yScale"; from: 0; to: 1; duration: root.cycle * 0.35; easing.type: Easing.InOutQuad }
                        }
                        PauseAnimation { duration: root.cycle * 0.30 }
                    }
                }
            }
        }
    }
}
