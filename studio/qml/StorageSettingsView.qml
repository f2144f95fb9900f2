import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Glyphory.Studio

// The "Storage" sheet: both folders with their usage, choosing a new exports folder (at once)
// or a new lessons folder (by a move), and the move's progress and outcome. Every action goes
// to `model` (a StorageSettingsModel); `done` asks the window to close the sheet.
Rectangle {
    id: sheet
    property var model
    signal done()

    width: 600
    implicitHeight: column.implicitHeight + 48
    color: Theme.background

    Column {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 18

        Item {
            width: parent.width
            height: Math.max(title.implicitHeight, doneButton.implicitHeight)
            Text {
                id: title
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Storage")
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title2
                font.bold: true
            }
            SecondaryButton {
                id: doneButton
                objectName: "done"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Done")
                enabled: !sheet.model.isMoving
                onClicked: sheet.done()
            }
        }

        StorageFolderCard {
            objectName: "lessonsCard"
            width: parent.width
            heading: qsTr("Lessons folder")
            path: sheet.model.chosenLessons
            usage: sheet.model.lessonUsage
            connected: sheet.model.lessonDriveConnected
            chooseEnabled: !sheet.model.isMoving
            onChoose: {
                folderDialog.forLessons = true
                folderDialog.currentFolder = sheet.model.dialogFolder(true)
                folderDialog.open()
            }
        }
        StorageFolderCard {
            objectName: "exportsCard"
            width: parent.width
            heading: qsTr("Exports folder")
            path: sheet.model.exports
            usage: sheet.model.exportUsage
            connected: sheet.model.exportDriveConnected
            chooseEnabled: !sheet.model.isMoving
            onChoose: {
                folderDialog.forLessons = false
                folderDialog.currentFolder = sheet.model.dialogFolder(false)
                folderDialog.open()
            }
        }

        Column {
            objectName: "movePart"
            visible: sheet.model.moveOffered
            width: parent.width
            spacing: 10
            TextEdit {
                width: parent.width
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: qsTr("Current lessons: ") + sheet.model.currentLessons
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
            }
            PrimaryButton {
                objectName: "move"
                text: qsTr("Move my lessons here")
                enabled: sheet.model.moveEnabled
                onClicked: sheet.model.moveLessons()
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTr("Copies and verifies each lesson before removing its original. Already-present lesson IDs are skipped. Recording, sync and exports pause during the move.")
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
            }
        }

        Column {
            objectName: "progress"
            visible: sheet.model.isMoving
            width: parent.width
            spacing: 6
            Rectangle {
                width: parent.width
                height: 6
                radius: 3
                color: Theme.raised
                Rectangle {
                    height: parent.height
                    radius: 3
                    color: Theme.lime
                    width: parent.width * Math.min(1, sheet.model.moveCompleted / sheet.model.moveTotal)
                }
                Accessible.role: Accessible.ProgressBar
                Accessible.name: qsTr("Moving lessons")
            }
            Text {
                text: sheet.model.moveProgressText
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
            }
        }

        TextEdit {
            objectName: "error"
            visible: text.length > 0
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            text: sheet.model.error
            color: Theme.red
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }
        Text {
            objectName: "message"
            visible: text.length > 0
            width: parent.width
            wrapMode: Text.Wrap
            text: sheet.model.message
            color: Theme.green
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }
    }

    FolderDialog {
        id: folderDialog
        property bool forLessons: true
        acceptLabel: qsTr("Choose")
        onAccepted: forLessons ? sheet.model.chooseLessons(selectedFolder) : sheet.model.chooseExports(selectedFolder)
    }
}
