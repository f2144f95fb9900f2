import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// The offer of a recording cut off by a crash. "Restore" restores; every other way of closing it
// (Discard, Escape) withdraws the offer and removes its marker.
Popup {
    id: dialog
    property var model // SessionTabModel
    property bool restoring: false
    // The tab shows the offer only while it is itself shown.
    property bool shown: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 440
    modal: true
    focus: true
    padding: 20
    closePolicy: Popup.CloseOnEscape
    function offer() {
        if (shown && model.restoreOffered && !opened)
            open()
    }
    onShownChanged: offer()
    Component.onCompleted: offer()
    Connections {
        target: dialog.model
        function onRestoreChanged() {
            if (dialog.model.restoreOffered)
                dialog.offer()
            else if (dialog.opened) {
                dialog.restoring = true // withdrawn elsewhere: nothing more to clear
                dialog.close()
            }
        }
    }
    Overlay.modal: Rectangle { color: Theme.alpha("black", 0.55) }
    background: Rectangle {
        color: Theme.surface
        radius: 14
        border.width: 1
        border.color: Theme.alpha("white", 0.16)
    }
    onClosed: {
        if (!restoring)
            model.discardRestore()
        restoring = false
    }

    contentItem: ColumnLayout {
        spacing: 14
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("Restore last session?")
        Text {
            text: qsTr("Restore last session?")
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.bold: true
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "restoreMessage"
            Layout.fillWidth: true
            text: dialog.model.restoreMessage
            wrapMode: Text.Wrap
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.callout
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10
            SecondaryButton {
                text: qsTr("Discard")
                onClicked: dialog.close()
            }
            PrimaryButton {
                id: restoreButton
                text: qsTr("Restore")
                minHeight: 32
                fontSize: Theme.subheadline
                onClicked: {
                    dialog.restoring = true
                    dialog.model.restore()
                    dialog.close()
                }
            }
        }
    }
}
