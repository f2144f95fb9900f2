import QtQuick
import QtQuick.Layouts
import Glyphory.Studio

// Which microphone and camera a recording uses, and the chosen camera live (16:9, mirrored).
// Both menus are off while a recording runs or stops.
Card {
    id: card
    property var model // SessionTabModel
    readonly property var devices: model.devices
    readonly property bool cameraChosen: devices !== null && devices.selectedCameraID.length > 0
    padding: 16
    implicitWidth: 380

    ColumnLayout {
        width: parent.width
        spacing: 10
        SessionCardTitle { text: qsTr("Mic & Camera") }
        DevicePicker {
            objectName: "microphonePicker"
            Layout.fillWidth: true
            enabled: !card.model.recording && !card.model.stopping
            label: qsTr("Microphone")
            noneText: qsTr("System default")
            devices: card.devices ? card.devices.microphones : []
            selectedID: card.devices ? card.devices.selectedMicID : ""
            onChosen: id => { if (card.devices) card.devices.selectedMicID = id }
        }
        DevicePicker {
            objectName: "cameraPicker"
            Layout.fillWidth: true
            enabled: !card.model.recording && !card.model.stopping
            label: qsTr("Camera")
            noneText: qsTr("No camera")
            devices: card.devices ? card.devices.cameras : []
            selectedID: card.devices ? card.devices.selectedCameraID : ""
            onChosen: id => { if (card.devices) card.devices.selectedCameraID = id }
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Plug in a webcam or a DSLR (in webcam mode) and it shows up here.")
            wrapMode: Text.WordWrap
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }
        Rectangle {
            objectName: "cameraPreview"
            visible: card.cameraChosen
            Layout.fillWidth: true
            Layout.preferredHeight: width * 9 / 16
            radius: 16
            color: "black"
            clip: true
            CameraPreview {
                anchors.fill: parent
                feed: card.model.cameraSource
            }
        }
    }
}
