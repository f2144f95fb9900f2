import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Glyphory.Studio

// The stage background: eight round preset swatches and a colour well for any other colour, the
// one in use ringed in the accent. `selection` is a hex text or null (the default, black);
// `selected` reports null for Black, a preset's hex, or the well's colour as "#RRGGBB".
ColumnLayout {
    id: picker
    property var selection: null
    property bool wrapsSwatches: true
    signal selected(var choice)
    readonly property int ringed: StageBackgrounds.selectedPreset(selection)
    spacing: 10

    Text {
        text: qsTr("Background")
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.subheadline
        font.weight: Font.DemiBold
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Flow {
        Layout.fillWidth: picker.wrapsSwatches
        spacing: 8
        Repeater {
            model: StageBackgrounds.presets
            delegate: AbstractButton {
                id: swatch
                required property var modelData
                required property int index
                readonly property bool isSelected: picker.ringed === index
                objectName: "swatch_" + modelData.name
                width: 28
                height: 28
                Accessible.role: Accessible.Button
                Accessible.name: modelData.name
                Accessible.selected: isSelected
                Accessible.checkable: true
                Accessible.checked: isSelected
                onClicked: picker.selected(StageBackgrounds.presetChoice(index))
                background: Item { }
                contentItem: Item {
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: StageBackgrounds.color(swatch.modelData.hex)
                        border.width: 1
                        border.color: Theme.alpha(Theme.text, 0.2)
                    }
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -3
                        radius: width / 2
                        color: "transparent"
                        border.width: swatch.isSelected ? 2 : 0
                        border.color: Theme.lime
                    }
                }
            }
        }
        AbstractButton {
            id: well
            objectName: "customBackground"
            readonly property bool isSelected: picker.ringed < 0
            width: 28
            height: 28
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Custom background")
            Accessible.selected: isSelected
            onClicked: {
                dialog.selectedColor = StageBackgrounds.color(StageBackgrounds.currentHex(picker.selection))
                dialog.open()
            }
            background: Item { }
            contentItem: Item {
                Rectangle {
                    objectName: "customBackgroundColor"
                    anchors.fill: parent
                    radius: width / 2
                    color: StageBackgrounds.color(StageBackgrounds.currentHex(picker.selection))
                    border.width: 1
                    border.color: Theme.alpha(Theme.text, 0.2)
                }
                // The well's mark: a small wheel of hues, so it reads as "any colour".
                Rectangle {
                    anchors.centerIn: parent
                    width: 10
                    height: 10
                    radius: 5
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "#FF3B30" }
                        GradientStop { position: 0.5; color: "#34C759" }
                        GradientStop { position: 1; color: "#0A84FF" }
                    }
                    border.width: 1
                    border.color: Theme.alpha(Theme.background, 0.6)
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -3
                    radius: width / 2
                    color: "transparent"
                    border.width: well.isSelected ? 2 : 0
                    border.color: Theme.lime
                }
            }
        }
    }

    ColorDialog {
        id: dialog
        title: qsTr("Custom background")
        // Without ShowAlphaChannel: a stage background is always opaque.
        onAccepted: picker.selected(StageBackgrounds.hexString(selectedColor))
    }
}
