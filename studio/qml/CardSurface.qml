import QtQuick
import Glyphory.Studio

// The card behind and around its content: the fill, the notebook paper when `clipped` (stopping
// at the rounded corners), and the hairline over everything.
Item {
    id: card
    property bool clipped: false
    readonly property real radius: 16

    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: Theme.surface
    }
    NotebookPaper {
        anchors.fill: parent
        visible: card.clipped
        cornerRadius: card.radius
    }
}
