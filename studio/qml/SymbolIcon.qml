import QtQuick
import Glyphory.Studio

// A freedesktop symbolic icon in one colour.
Image {
    property string name
    property color tint: Theme.text
    property real side: 14
    sourceSize: Qt.size(side, side)
    width: side
    height: side
    source: name.length > 0 ? Theme.icon(name, tint) : ""
    visible: name.length > 0
}
