import QtQuick
import Glyphory.Studio

// The window's top row: `centre` centred in the full width whatever the sides measure, `left`
// and `right` at the edges. Native window decorations sit above it, so the leading padding is
// the same 20 as the trailing one.
Item {
    id: topRow
    property Item left
    property Item centre
    property Item right

    implicitHeight: 44 + 24
    Item {
        id: area
        anchors.fill: parent
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        anchors.leftMargin: 20
        anchors.rightMargin: 20
    }
    Component.onCompleted: place()
    onLeftChanged: place()
    onCentreChanged: place()
    onRightChanged: place()
    function place() {
        if (centre) {
            centre.parent = area
            centre.anchors.centerIn = area
        }
        if (left) {
            left.parent = area
            left.anchors.left = area.left
            left.anchors.verticalCenter = area.verticalCenter
        }
        if (right) {
            right.parent = area
            right.anchors.right = area.right
            right.anchors.verticalCenter = area.verticalCenter
        }
    }
}
