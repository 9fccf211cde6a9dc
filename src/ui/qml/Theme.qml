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
    // Family names of our own; main() maps them onto installed fonts, with
    // "sans-serif" and "system-ui" behind them.
    readonly property string fontFamily: "wendao"
    readonly property string navFontFamily: "douyin"
}
