import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Glyphory.Studio

// The Session tab: the banner, the header and project cards and the photo drop zone on the left;
// pairing, Mic & Camera and activity in a column exactly 380 wide on the right. Image files
// dropped anywhere on the tab are imported; the restore offer comes up as a modal dialog.
Item {
    id: view
    property var model // SessionTabModel

    // Each showing, and each camera change while shown, starts (or stops) the camera preview.
    onVisibleChanged: if (visible) model.refreshCameraPreview()
    Component.onCompleted: if (visible) model.refreshCameraPreview()
    Connections {
        target: view.model.devices
        enabled: view.visible
        function onSelectedCameraIDChanged() { view.model.refreshCameraPreview() }
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        RowLayout {
            id: columns
            x: 24
            width: scroll.availableWidth - 48
            spacing: 16

            ColumnLayout {
                objectName: "leftColumn"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                Layout.bottomMargin: 24
                spacing: 16
                NewLessonBanner {
                    objectName: "newLessonBanner"
                    Layout.fillWidth: true
                    visible: view.model.bannerText.length > 0
                    model: view.model
                }
                ProjectHeaderCard {
                    objectName: "projectHeader"
                    Layout.fillWidth: true
                    model: view.model
                }
                ProjectCard {
                    objectName: "projectCard"
                    Layout.fillWidth: true
                    model: view.model
                    onOpenLessonRequested: {
                        lessonDialog.currentFolder = view.model.lessonsFolder()
                        lessonDialog.open()
                    }
                    onAddPhotosRequested: photoDialog.open()
                }
                PhotoStripCard {
                    objectName: "photoStripCard"
                    Layout.fillWidth: true
                    visible: view.model.photoStrip.count > 0
                    strip: view.model.photoStrip
                    onAddPhotosRequested: photoDialog.open()
                }
                PhotoDropZone {
                    objectName: "photoDropZone"
                    visible: view.model.photoStrip.count === 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: 140
                    onAddPhotosRequested: photoDialog.open()
                }
            }
            ColumnLayout {
                objectName: "rightColumn"
                Layout.preferredWidth: 380
                Layout.minimumWidth: 380
                Layout.maximumWidth: 380
                Layout.alignment: Qt.AlignTop
                Layout.bottomMargin: 24
                spacing: 16
                PairingCard {
                    objectName: "pairingCard"
                    Layout.fillWidth: true
                    model: view.model
                }
                MicCameraCard {
                    objectName: "micCameraCard"
                    Layout.fillWidth: true
                    model: view.model
                }
                ActivityCard {
                    objectName: "activityCard"
                    Layout.fillWidth: true
                    model: view.model
                }
                SessionExportCardView {
                    objectName: "exportCard"
                    Layout.fillWidth: true
                    card: view.model.exportCard
                }
            }
        }
    }

    DropArea {
        id: drops
        anchors.fill: parent
        onEntered: drag => drag.accepted = view.model.acceptsDrop(drag.urls)
        onDropped: drop => {
            drop.accepted = view.model.dropFiles(drop.urls)
            if (drop.accepted)
                drop.acceptProposedAction()
        }
    }
    Rectangle {
        objectName: "dropHighlight"
        anchors.fill: parent
        anchors.margins: 4
        visible: drops.containsDrag
        color: "transparent"
        radius: 16
        border.width: 3
        border.color: Theme.lime
    }

    FolderDialog {
        id: lessonDialog
        title: qsTr("Open Lesson")
        onAccepted: view.model.openLesson(selectedFolder)
    }
    FileDialog {
        id: photoDialog
        title: qsTr("Add Photos")
        fileMode: FileDialog.OpenFiles
        nameFilters: view.model.photoFilters
        onAccepted: view.model.addPhotos(selectedFiles)
    }
    RestoreDialog {
        model: view.model
        shown: view.visible
    }
}
