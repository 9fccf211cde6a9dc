import QtQuick
import Velk.Core

// The Bilibili result table.
Item {
    property PubUrlParseScreenState parseState: null
}
