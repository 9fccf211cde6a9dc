import QtQuick
import QtQuick.Controls.Basic
import Velk
import Velk.Core

// The "监听剪贴板" choice of the download sheet; kept in the settings, off at first.
CheckBox {
    objectName: "clipboardWatchSwitch"
    text: "监听剪贴板"
    font.pixelSize: 13
    checked: LinkIntake.watchClipboard
    onToggled: LinkIntake.watchClipboard = checked
    ToolTip.visible: hovered
    ToolTip.delay: 400
    ToolTip.text: "复制已支持网站的链接时，在首页提示解析"
}
