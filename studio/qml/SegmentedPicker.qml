import QtQuick
import QtQuick.Controls
import Glyphory.Studio

// A segmented picker: one segment per item ({title, value}) in a dark capsule, the current one
// filled. Choosing a segment says so through `picked` (even the current one); the owner decides
// what `current` becomes. `label` is the accessible name of the whole picker.
Item {
    id: picker
    property var items: []
    property var current
    property string label
    signal picked(var value)

    Accessible.role: Accessible.Grouping
    Accessible.name: label
    implicitHeight: 28
    implicitWidth: row.implicitWidth + 4
    opacity: enabled ? 1 : 0.45

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.alpha(Theme.text, 0.06)
        border.width: 1
        border.color: Theme.alpha(Theme.text, 0.10)
    }
    Row {
        id: row
        x: 2
        y: 2
        height: parent.height - 4
        Repeater {
            id: segments
            model: picker.items
            delegate: AbstractButton {
                id: segment
                required property var modelData
                required property int index
                readonly property bool selected: picker.current === modelData.value
                objectName: "segment_" + modelData.value
                width: (picker.width - 4) / Math.max(1, segments.count)
                height: row.height
                text: modelData.title
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.title
                Accessible.checkable: true
                Accessible.checked: selected
                onClicked: picker.picked(modelData.value)
                background: Rectangle {
                    radius: 6
                    color: segment.selected ? Theme.alpha(Theme.text, 0.22) : "transparent"
                }
                contentItem: Text {
                    text: segment.text
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: segment.selected ? Theme.text : Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    font.weight: segment.selected ? Font.DemiBold : Font.Normal
                }
            }
        }
    }
}
