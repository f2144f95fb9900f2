import QtQuick
import Glyphory.Studio

// A small tinted capsule with an optional symbol and a text with even digits.
Item {
    id: chip
    property string text
    property string iconName
    property color tint: Theme.muted
    property bool reduceMotion: Theme.reduceMotion

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 10
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.alpha(chip.tint, 0.15)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        SymbolIcon {
            objectName: "symbol"
            anchors.verticalCenter: parent.verticalCenter
            name: chip.iconName
            tint: chip.tint
            side: 12
        }
        Text {
            id: label
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            text: chip.text
            color: chip.tint
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            font.weight: Font.DemiBold
            Behavior on text {
                enabled: !chip.reduceMotion
                SequentialAnimation {
                    NumberAnimation { target: label; property: "opacity"; to: 0; duration: 100; easing.type: Easing.InOutQuad }
                    PropertyAction {}
                    NumberAnimation { target: label; property: "opacity"; to: 1; duration: 100; easing.type: Easing.InOutQuad }
                }
            }
        }
    }
}
