pragma Singleton
import QtQuick

// Every icon of the program is a glyph of the Material Design Icons font, which is built
// into the program's resources. Code points of the font's version 1.6.
QtObject {
    readonly property FontLoader loader: FontLoader { source: "qrc:/assets/fonts/materialdesignicons-webfont.ttf" }
    readonly property string family: loader.name

    readonly property string download: "\uF1DA"
    readonly property string downloadDone: "\uF5E0"        // check-circle
    readonly property string cloudDownload: "\uF162"
    readonly property string arrowDown: "\uF045"
    readonly property string share: "\uF497"               // share-variant
    readonly property string folderOpen: "\uF256"          // folder-outline
    readonly property string close: "\uF156"
    readonly property string minimize: "\uF5B0"            // window-minimize
    readonly property string information: "\uF2FC"
    readonly property string errorCross: "\uF159"          // close-circle
    readonly property string success: "\uF5E0"             // check-circle
    readonly property string playCircle: "\uF40C"
    readonly property string brokenImage: "\uF2EE"         // image-broken-variant
    readonly property string square: "\uF570"              // view-grid
    readonly property string menu: "\uF35C"
    readonly property string logout: "\uF343"
    readonly property string play: "\uF40A"
    readonly property string pause: "\uF3E4"
    readonly property string refresh: "\uF450"
    readonly property string deleteSweep: "\uF5E9"
    readonly property string account: "\uF004"
    readonly property string magnify: "\uF349"
    readonly property string clipboard: "\uF14E"         // clipboard-text
    readonly property string link: "\uF337"
}
