import QtQuick
import Glyphory.Studio

// The window's top row: `centreContent` centred in the full width whatever the sides measure,
// `leftContent` and `rightContent` at the edges (Item's own `left` and `right` are anchor lines). Native window decorations sit above it, so the leading padding is
// the same 20 as the trailing one.
Item {
    id: topRow
    property Item leftContent
    property Item centreContent
    property Item rightContent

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
    onLeftContentChanged: place()
    onCentreContentChanged: place()
    onRightContentChanged: place()
    function place() {
        if (centreContent) {
            centreContent.parent = area
            centreContent.anchors.centerIn = area
        }
        if (leftContent) {
            leftContent.parent = area
            leftContent.anchors.left = area.left
            leftContent.anchors.verticalCenter = area.verticalCenter
        }
        if (rightContent) {
            rightContent.parent = area
            rightContent.anchors.right = area.right
            rightContent.anchors.verticalCenter = area.verticalCenter
        }
    }
}
