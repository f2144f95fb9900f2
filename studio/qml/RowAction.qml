import QtQuick
import Glyphory.Studio
import QtQuick.Controls

// A small lime text button with its symbol, as the rows of the exports popover show them.
AbstractButton {
    id: action
    property string iconName
    Accessible.role: Accessible.Button
    Accessible.name: text
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    opacity: down ? 0.6 : 1
    contentItem: Row {
        id: label
        spacing: 3
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: action.iconName
            tint: Theme.lime
            side: 11
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: action.text
            color: Theme.lime
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            font.weight: Font.DemiBold
        }
    }
}
