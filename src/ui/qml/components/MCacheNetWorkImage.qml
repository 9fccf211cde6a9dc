import QtQuick
import Velk
import Velk.Core

// A network picture through the shared memory and disk cache. A URL starting with "/"
// is read from the service's web site.
Item {
    id: root
    property string url: ""
    property int fit: Image.PreserveAspectCrop
    readonly property int status: picture.status
    clip: true

    Image {
        id: picture
        anchors.fill: parent
        source: Utils.resolveServiceUrl(root.url)
        fillMode: root.fit
        asynchronous: true
        cache: true
        visible: status === Image.Ready
    }
    Image {
        anchors.fill: parent
        source: "qrc:/assets/images/error_img.png"
        fillMode: root.fit
        visible: picture.status === Image.Loading || picture.status === Image.Null
    }
    Rectangle {
        anchors.fill: parent
        visible: picture.status === Image.Error
        color: "#F3F4F6"
        Icon {
            anchors.centerIn: parent
            glyph: Icons.brokenImage
            color: Theme.bad
            size: Math.max(12, Math.min(root.width, root.height) / 3)
        }
    }
}
