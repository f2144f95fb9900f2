import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// A labelled switch that shows its owner's value: a flip is reported through `flipped`, and
// `checked` follows the owner again (a change shows once the owner has it).
RowLayout {
    id: row
    property string text
    property bool checked
    signal flipped(bool value)
    spacing: 8

    Text {
        Layout.fillWidth: true
        text: row.text
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.subheadline
        elide: Text.ElideRight
    }
    ToggleSwitch {
        isOn: row.checked
        Accessible.name: row.text
        onFlipped: value => row.flipped(value)
    }
}
