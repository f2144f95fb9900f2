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
    }
}
