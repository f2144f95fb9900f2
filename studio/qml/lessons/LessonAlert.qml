import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// A modal message with one OK button.
Popup {
    id: alert
    property string text

    function show(message) {
        text = message
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 360
    modal: true
    focus: true
    padding: 24
    closePolicy: Popup.CloseOnEscape
    Overlay.modal: Rectangle { color: Theme.alpha("black", 0.55) }
    background: Rectangle {
        color: Theme.surface
        radius: 14
        border.width: 1
        border.color: Theme.alpha("white", 0.16)
    }

    contentItem: ColumnLayout {
        spacing: 16
        Text {
            objectName: "alertText"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: alert.text
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.callout
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PrimaryButton {
            objectName: "alertOK"
            Layout.alignment: Qt.AlignRight
            text: qsTr("OK")
            onClicked: alert.close()
        }
    }
}
