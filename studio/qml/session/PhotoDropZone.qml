import QtQuick
import QtQuick.Shapes
import Glyphory.Studio

// Where photos go while the lesson has none: a dashed frame that adds photos when clicked.
Item {
    id: zone
    signal addPhotosRequested()
    implicitHeight: 140
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Add Photos")
    Accessible.onPressAction: zone.addPhotosRequested()

    Shape {
        anchors.fill: parent
        ShapePath {
            id: dash
            strokeColor: Theme.alpha(Theme.muted, 0.5)
            strokeWidth: 2
            strokeStyle: ShapePath.DashLine
            dashPattern: [3, 3] // in stroke widths: 6 and 6
            fillColor: "transparent"
            // A rounded rectangle inset by half the line, corner radius 16.
            readonly property real l: 1
            readonly property real t: 1
            readonly property real r: zone.width - 1
            readonly property real b: zone.height - 1
            readonly property real k: 15
            startX: l + k
            startY: t
            PathLine { x: dash.r - dash.k; y: dash.t }
            PathArc { x: dash.r; y: dash.t + dash.k; radiusX: dash.k; radiusY: dash.k }
            PathLine { x: dash.r; y: dash.b - dash.k }
            PathArc { x: dash.r - dash.k; y: dash.b; radiusX: dash.k; radiusY: dash.k }
            PathLine { x: dash.l + dash.k; y: dash.b }
            PathArc { x: dash.l; y: dash.b - dash.k; radiusX: dash.k; radiusY: dash.k }
            PathLine { x: dash.l; y: dash.t + dash.k }
            PathArc { x: dash.l + dash.k; y: dash.t; radiusX: dash.k; radiusY: dash.k }
        }
    }
    Column {
        anchors.centerIn: parent
        spacing: 8
        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "insert-image-symbolic"
            tint: Theme.muted
            side: 28
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Drop photos here")
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.callout
            font.weight: Font.DemiBold
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("or click to choose them")
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: zone.addPhotosRequested()
    }
}
