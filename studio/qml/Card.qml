import QtQuick
import Glyphory.Studio

// Content padded by `padding` on a card; the content itself is not clipped.
Item {
    id: card
    property real padding: 16
    property bool clipped: false
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding

    CardSurface {
        anchors.fill: parent
        clipped: card.clipped
    }
    Item {
        id: holder
        anchors.fill: parent
        anchors.margins: card.padding
    }
    CardHairline {
        anchors.fill: parent
        radius: 16
    }
}
