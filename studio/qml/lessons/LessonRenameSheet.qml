import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// The rename sheet: "Rename Lesson", the title field, Cancel (Escape) and Save. Return in the
// field and Save both say `accepted`; the owner saves once per opening.
Popup {
    id: sheet
    property alias text: field.text
    signal accepted()

    function focusField() {
        field.selectAll()
        field.forceActiveFocus()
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
    onOpened: focusField()

    contentItem: ColumnLayout {
        spacing: 16
        Text {
            text: qsTr("Rename Lesson")
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        TextField {
            id: field
            objectName: "renameField"
            Layout.fillWidth: true
            placeholderText: qsTr("Lesson title")
            Accessible.name: qsTr("Lesson title")
            color: Theme.text
            placeholderTextColor: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.callout
            selectByMouse: true
            background: Rectangle {
                implicitHeight: 34
                radius: 7
                color: Theme.background
                border.width: 1
                border.color: field.activeFocus ? Theme.limeDeep : Theme.alpha("white", 0.18)
            }
            onAccepted: sheet.accepted()
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Item { Layout.fillWidth: true }
            SecondaryButton {
                objectName: "renameCancel"
                text: qsTr("Cancel")
                onClicked: sheet.close()
            }
            PrimaryButton {
                objectName: "renameSave"
                text: qsTr("Save")
                onClicked: sheet.accepted()
            }
        }
    }
}
