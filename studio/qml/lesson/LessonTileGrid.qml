import QtQuick
import QtQuick.Layouts
import Glyphory.Studio

// A grid of look tiles in equal columns, 8 apart, rows 12 apart; each tile's `op` is handed to
// `activated`.
GridLayout {
    id: grid
    property var tiles: []
    signal activated(string op)
    columnSpacing: 8
    rowSpacing: 12

    Repeater {
        model: grid.tiles
        delegate: MacLessonOptionTile {
            required property var modelData
            objectName: "tile_" + modelData.op
            Layout.fillWidth: true
            Layout.preferredWidth: 10
            Layout.minimumWidth: 10
            Layout.alignment: Qt.AlignTop
            title: modelData.title
            selected: modelData.selected
            diagram: modelData.diagram
            onActivated: grid.activated(modelData.op)
        }
    }
}
