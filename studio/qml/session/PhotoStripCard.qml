import QtQuick
import QtQuick.Controls
import Glyphory.Studio

// The photos card: "Photos" over a row of every source of the open lesson, scrolling sideways
// without indicators, with the tile that adds photos always last.
Card {
    id: card
    property var strip // PhotoStripModel
    signal addPhotosRequested()

    Column {
        width: card.width - 2 * card.padding
        spacing: 10
        SessionCardTitle { text: qsTr("Photos") }
        ListView {
            id: row
            objectName: "photoStrip"
            width: parent.width
            height: 150
            orientation: ListView.Horizontal
            spacing: 12
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.horizontal: null
            model: card.strip
            delegate: PhotoCell {
                required property int index
                bundlePath: card.strip.bundlePath
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                onShow: card.strip.show(index)
            }
            footer: Item {
                width: 12 + tile.width
                height: row.height
                AddPhotoTile {
                    id: tile
                    objectName: "addPhotoTile"
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: card.addPhotosRequested()
                }
            }
        }
    }
}
