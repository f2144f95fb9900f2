import QtQuick
import QtQuick.Controls
import Glyphory.Studio

// The strip's last tile: a dashed box with a plus that adds photo files.
Item {
    id: tile
    signal clicked()
    width: 130
    height: 92
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Add Photos…")
    Accessible.onPressAction: tile.clicked()
    HoverHandler { id: hover }
    ToolTip.text: qsTr("Add Photos…")
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600

    DashedFrame {
        anchors.fill: parent
        color: Theme.alpha(Theme.muted, 0.6)
        lineWidth: 2
        dash: 6
        radius: 10
    }
    SymbolIcon {
        anchors.centerIn: parent
        name: "list-add-symbolic"
        tint: Theme.muted
        side: 22
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.clicked()
    }
}
