import QtQuick
import Glyphory.Studio
import QtQuick.Controls

// The tab switcher: one capsule button per item ({value, title, iconName}); the selected one
// is lime. Pressing an item sets `selection` (and says so through `activated`).
Item {
    id: capsule
    property var items: []
    property var selection
    signal activated(var value)

    implicitWidth: row.implicitWidth + 8
    implicitHeight: 40

    CapsuleSurface {
        anchors.fill: parent
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2
        Repeater {
            model: capsule.items
            delegate: AbstractButton {
                id: segment
                required property var modelData
                readonly property bool selected: capsule.selection === modelData.value
                objectName: "segment_" + modelData.value
                text: modelData.title
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                Accessible.selected: selected
                height: 32
                leftPadding: 14
                rightPadding: 14
                implicitWidth: label.implicitWidth + leftPadding + rightPadding
                onClicked: {
                    capsule.selection = modelData.value
                    capsule.activated(modelData.value)
                }
                background: Rectangle {
                    radius: height / 2
                    color: segment.selected ? Theme.lime : "transparent"
                }
                contentItem: Row {
                    id: label
                    spacing: 6
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: segment.modelData.iconName
                        tint: segment.selected ? Theme.onAccent : Theme.muted
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: segment.modelData.title
                        color: segment.selected ? Theme.onAccent : Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                        font.weight: Font.DemiBold
                    }
                }
            }
        }
    }
}
