import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// "Move this lesson to the Trash?": Move to Trash (disabled, with the reason shown and as its
// help, while `reason` is set) and Cancel.
Popup {
    id: dialog
    property string reason
    signal confirmed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 380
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
        spacing: 14
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("Move this lesson to the Trash?")
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "trashReason"
            visible: dialog.reason.length > 0
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: dialog.reason
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Item { Layout.fillWidth: true }
            SecondaryButton {
                objectName: "trashCancel"
                text: qsTr("Cancel")
                onClicked: dialog.close()
            }
            // The disabled button takes no hover itself; its place does.
            Item {
                implicitWidth: trashButton.implicitWidth
                implicitHeight: trashButton.implicitHeight
                HoverHandler {
                    id: trashHover
                }
                PrimaryButton {
                    id: trashButton
                    objectName: "trashConfirm"
                    anchors.fill: parent
                    text: qsTr("Move to Trash")
                    tint: Theme.red
                    enabled: dialog.reason.length === 0
                    Accessible.description: dialog.reason.length > 0 ? dialog.reason : text
                    onClicked: dialog.confirmed()
                }
                ToolTip.visible: trashHover.hovered
                ToolTip.text: dialog.reason.length > 0 ? dialog.reason : qsTr("Move to Trash")
                ToolTip.delay: 400
            }
        }
    }
}
