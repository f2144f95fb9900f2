import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// A labelled menu of devices: the first row stands for none (""), then one row per device,
// told apart by id so two devices of one name still pick the right one.
RowLayout {
    id: picker
    property string label
    property string noneText
    property var devices: [] // [{id, name}]
    property string selectedID
    signal chosen(string id)
    spacing: 10

    readonly property var rows: [{ id: "", name: noneText }].concat(devices || [])

    Text {
        text: picker.label
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.subheadline
        Layout.preferredWidth: 90
    }
    ComboBox {
        id: box
        Layout.fillWidth: true
        model: picker.rows
        textRole: "name"
        valueRole: "id"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.subheadline
        Accessible.name: picker.label
        currentIndex: Math.max(0, indexOfValue(picker.selectedID))
        onActivated: index => picker.chosen(picker.rows[index].id)
        // The dark card's own face rather than the style's light field.
        contentItem: Text {
            leftPadding: 10
            rightPadding: box.indicator ? box.indicator.width : 0
            text: box.displayText
            font: box.font
            color: Theme.alpha(Theme.text, box.enabled ? 0.95 : 0.4)
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            implicitHeight: 30
            radius: 8
            color: Theme.raised
            border.width: 1
            border.color: Theme.alpha(Theme.muted, box.enabled ? 0.4 : 0.15)
        }
    }
}
