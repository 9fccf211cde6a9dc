pragma Singleton
import QtQuick

QtObject {
    readonly property color accent: "#FF597C"
    readonly property color navInactive: "#646566"
    readonly property color textPrimary: "#222222"
    readonly property color textSecondary: "#8A8F99"
    readonly property color line: "#EDEEF0"
    readonly property color pill: "#3D7EFF"
    readonly property color ok: "#2BB673"
    readonly property color bad: "#F04444"
    readonly property color pageBackground: "#F5F6F8"
    readonly property color fieldBorder: "#DADDE3"
    readonly property color pillPressed: "#2E63CC"
    // The home page's selected tab, under its accent-coloured name.
    readonly property color accentSoft: "#FFE3EA"
    readonly property color stripLine: "#D0D3D9"
    readonly property color tileBorder: "#C8CCD3"
    // Over a feed cover: a shade, and the play sign on it.
    readonly property color coverShade: "#55000000"
    readonly property color coverIcon: "#DDFFFFFF"
    // Family names of our own; main() maps them onto installed fonts, with
    // "sans-serif" and "system-ui" behind them.
    readonly property string fontFamily: "wendao"
    readonly property string navFontFamily: "douyin"
}
