import QtQuick
import QtQuick.Controls
import Glyphory.Studio

// One look tile: the choice's drawing on a rounded dark box (an accent border when selected) and
// a two-line title under it. The whole tile is the click target; clicking runs `activated` even
// when the tile is already selected.
AbstractButton {
    id: tile
    property string title
    property bool selected
    property string diagram
    signal activated()

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.selected: selected
    Accessible.checkable: true
    Accessible.checked: selected
    implicitWidth: 80
    implicitHeight: column.implicitHeight
    onClicked: tile.activated()
    background: Item { }

    contentItem: Column {
        id: column
        spacing: 8
        Item {
            width: tile.width
            height: tile.width / 1.6
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: Theme.surface
            }
            LessonDiagram {
                anchors.fill: parent
                diagram: tile.diagram
            }
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: "transparent"
                border.width: tile.selected ? 2 : 1
                border.color: tile.selected ? Theme.lime : Theme.alpha("white", 0.12)
            }
        }
        Text {
            id: caption
            width: tile.width
            // Always two lines tall, so the drawings of a row stay level.
            height: Math.ceil(fontMetrics.lineSpacing * 2)
            text: tile.title
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignTop
            color: tile.selected ? Theme.text : Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            FontMetrics {
                id: fontMetrics
                font: caption.font
            }
        }
    }
}
