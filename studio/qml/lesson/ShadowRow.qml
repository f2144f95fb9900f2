import QtQuick
import QtQuick.Layouts
import Glyphory.Studio

// One shadow: its title in a 48-wide box, then "None", "Normal" and "Strong".
RowLayout {
    id: row
    property string title
    property int current
    signal picked(int segment)
    spacing: 8

    Text {
        Layout.preferredWidth: 48
        text: row.title
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        elide: Text.ElideRight
    }
    SegmentedPicker {
        Layout.fillWidth: true
        label: row.title
        items: [
            { title: qsTr("None"), value: 0 },
            { title: qsTr("Normal"), value: 1 },
            { title: qsTr("Strong"), value: 2 },
        ]
        current: row.current
        onPicked: value => row.picked(value)
    }
}
