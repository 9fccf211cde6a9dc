import QtQuick

// The mark in front of a channel's title: our own megaphone, dark or white.
Image {
    property bool light: false
    width: 16
    height: 16
    sourceSize: Qt.size(32, 32)
    source: light ? "qrc:/assets/images/tg_channel_white.svg" : "qrc:/assets/images/tg_channel.svg"
}
