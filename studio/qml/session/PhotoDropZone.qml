import QtQuick
import Glyphory.Studio

// Where photos go while the lesson has none: a dashed frame that adds photos when clicked.
Item {
    id: zone
    signal addPhotosRequested()
    implicitHeight: 140
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Add Photos")
    Accessible.onPressAction: zone.addPhotosRequested()

    DashedFrame {
        anchors.fill: parent
        color: Theme.alpha(Theme.muted, 0.5)
        lineWidth: 2
        dash: 6
        radius: 16
    }
    Column {
        anchors.centerIn: parent
        spacing: 8
        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "emblem-photos-symbolic"
            tint: Theme.muted
            side: 28
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Drop photos here, or click to add")
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.callout
            font.weight: Font.DemiBold
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("You can also add photos from the iPad")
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
