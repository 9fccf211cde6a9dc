import QtQuick

// The author credit: large letters whose colour shimmers forwards and backwards, twice
// each time the credit comes into view, then rests: under software rendering every frame
// of the shimmer redraws the window (about three quarters of a core while it runs).
Text {
    id: credit
    textFormat: Text.PlainText
    font.pixelSize: 44
    font.italic: true
    font.weight: 800
    style: Text.Raised
    styleColor: "#33000000"
    color: "#FFD400"
    // Off while the credit is not on screen: a running animation keeps the window drawing.
    property bool animating: visible
    property int passes: 2
    SequentialAnimation on color {
        running: credit.animating
        loops: credit.passes
        ColorAnimation { to: "#FF3B3B"; duration: 700 }
        ColorAnimation { to: "#FF2BD6"; duration: 700 }
        ColorAnimation { to: "#8A2BE2"; duration: 700 }
        ColorAnimation { to: "#FF2BD6"; duration: 700 }
        ColorAnimation { to: "#FF3B3B"; duration: 700 }
        ColorAnimation { to: "#FFD400"; duration: 700 }
    }
}
