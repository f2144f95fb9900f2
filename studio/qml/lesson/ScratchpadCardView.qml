import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Glyphory.Studio

// The lesson's scratchpad page at the bottom of the left column, with "Save…" and "Show in Files";
// hidden (no space taken) while the lesson has no note ink.
Card {
    id: view
    property string lessonPath
    property string lessonName
    readonly property ScratchpadCard card: scratchpad
    visible: scratchpad.hasInk
    height: visible ? implicitHeight : 0
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("Scratchpad")

    ScratchpadCard {
        id: scratchpad
        lessonPath: view.lessonPath
        lessonName: view.lessonName
    }

    ColumnLayout {
        width: view.width - 2 * view.padding
        spacing: 12
        SessionCardTitle { text: qsTr("Scratchpad") }
        Image {
            id: picture
            objectName: "scratchpadImage"
            visible: scratchpad.thumbnailUrl.toString().length > 0
            Layout.fillWidth: true
            Layout.maximumHeight: 200
            Layout.preferredHeight: Math.min(200, sourceSize.width > 0
                ? width * sourceSize.height / sourceSize.width : 200)
            source: scratchpad.thumbnailUrl
            fillMode: Image.PreserveAspectFit
            horizontalAlignment: Image.AlignLeft
            asynchronous: true
            cache: false
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Scratchpad page")
        }
        Item {
            visible: !picture.visible
            Layout.fillWidth: true
            Layout.preferredHeight: 80
            Accessible.role: Accessible.ProgressBar
            Accessible.name: qsTr("Preparing page…")
            BusyIndicator {
                anchors.centerIn: parent
                running: parent.visible
            }
        }
        RowLayout {
            spacing: 12
            PrimaryButton {
                objectName: "scratchpadSave"
                text: scratchpad.saved ? qsTr("Saved") : qsTr("Save…")
                enabled: scratchpad.ready
                onClicked: {
                    saveDialog.currentFolder = scratchpad.saveFolder
                    saveDialog.selectedFile = scratchpad.saveFolder + "/" + encodeURIComponent(scratchpad.suggestedName)
                    saveDialog.open()
                }
            }
            SecondaryButton {
                objectName: "scratchpadReveal"
                text: qsTr("Show in Files")
                enabled: scratchpad.ready
                onClicked: scratchpad.reveal()
            }
        }
        Text {
            visible: scratchpad.error.length > 0
            Layout.fillWidth: true
            text: scratchpad.error
            color: Theme.red
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            wrapMode: Text.Wrap
        }
    }

    FileDialog {
        id: saveDialog
        title: qsTr("Save Scratchpad")
        acceptLabel: qsTr("Save")
        fileMode: FileDialog.SaveFile
        nameFilters: [qsTr("PNG image (*.png)")]
        defaultSuffix: "png"
        onAccepted: scratchpad.saveTo(selectedFile)
    }
}
