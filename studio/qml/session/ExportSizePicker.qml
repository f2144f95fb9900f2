import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// The next render's settings: its height ("Export Size", at most 220 wide), "Fast" and pen-tap
// reduction. The values are the session's (kept across launches); everything is inert while a
// render runs.
ColumnLayout {
    id: picker
    required property var card // SessionExportCard
    enabled: !card.rendering
    spacing: 12

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        SegmentedPicker {
            objectName: "exportSizePicker"
            Layout.fillWidth: true
            Layout.maximumWidth: 220
            label: qsTr("Export Size")
            items: [
                { title: "1080p", value: 1080 },
                { title: "1440p", value: 1440 },
                { title: "4K", value: 2160 },
            ]
            current: picker.card.outputHeight
            onPicked: value => picker.card.outputHeight = value
            ToolTip.visible: sizeHover.hovered
            ToolTip.text: qsTr("Render resolution")
            ToolTip.delay: 600
            HoverHandler { id: sizeHover }
        }
    }
    GridLayout {
        columns: 1
        columnSpacing: 24
        rowSpacing: 10
        RowLayout {
            spacing: 6
            Text {
                text: qsTr("Fast")
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                wrapMode: Text.NoWrap
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            ToggleSwitch {
                objectName: "fastSwitch"
                isOn: picker.card.fast
                Accessible.name: qsTr("Fast")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Fast export: uses the Mac at full speed — best when you're not using it")
                ToolTip.delay: 600
                onFlipped: value => picker.card.fast = value
            }
        }
        ReduceTapsToggle {
            isOn: picker.card.removePenTaps
            onToggled: value => picker.card.removePenTaps = value
        }
    }
}
