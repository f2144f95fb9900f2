import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Glyphory.Studio

// The Lessons tab: the error line, then a grid of lesson cards (columns of at least 260 points)
// or the empty-state panel; the rename sheet, the Trash confirmation, and the scratchpad's save
// panel and alerts. The view keeps only which lesson a sheet or dialog is about; every action is
// one call on `model` (a LessonsModel) or `scratchpad` (a ScratchpadSave).
Item {
    id: view
    property var model
    property var scratchpad
    // The tab is the one shown: each time it becomes so, players pause and the library rescans.
    property bool active: true
    property bool reduceMotion: Theme.reduceMotion

    // Transient view state: lesson ids, empty for none.
    property string deletion
    property string renaming

    readonly property real minimumColumn: 260
    readonly property real gap: 12

    onActiveChanged: if (active && model) model.shown()
    Component.onCompleted: if (active && model) model.shown()

    function beginRename(id) {
        if (model.savingTitle)
            return
        renameSheet.text = model.displayTitle(id)
        renaming = id
        renameSheet.open()
    }
    function commitRename() {
        if (model.savingTitle || renaming.length === 0)
            return
        const id = renaming
        const text = renameSheet.text
        renaming = ""
        renameSheet.close()
        model.commitRename(id, text)
    }
    function askTrash(id) {
        deletion = id
        trashDialog.open()
    }
    function confirmTrash() {
        if (deletion.length === 0)
            return
        const id = deletion
        deletion = ""
        trashDialog.close()
        model.moveToTrash(id)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 4
        spacing: 12

        Chip {
            objectName: "lessonsError"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: parent.width
            visible: view.model.errorText.length > 0
            text: view.model.errorText
            iconName: "dialog-warning-symbolic"
            tint: Theme.red
            Accessible.role: Accessible.AlertMessage
        }

        GridView {
            id: grid
            objectName: "lessonsGrid"
            visible: !view.model.empty
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The gap after the last column lies outside the view, so the columns share the width.
            Layout.rightMargin: -view.gap
            clip: true
            model: view.model
            boundsBehavior: Flickable.StopAtBounds
            bottomMargin: 20
            reuseItems: false
            readonly property int columns: Math.max(1, Math.floor((width) / (view.minimumColumn + view.gap)))
            readonly property real cardWidth: Math.floor(width / columns) - view.gap
            // Rows take the tallest card seen at this width (a long title wraps onto more lines).
            property real tallest: 0
            cellWidth: Math.floor(width / columns)
            cellHeight: Math.max(tallest, (cardWidth - 20) / 1.6 + 96) + view.gap
            onCardWidthChanged: {
                tallest = 0
                Qt.callLater(remeasure)
            }
            function remeasure() {
                let t = tallest
                for (let i = 0; i < contentItem.children.length; ++i) {
                    const cell = contentItem.children[i]
                    if (cell.cardHeight !== undefined)
                        t = Math.max(t, cell.cardHeight)
                }
                tallest = t
            }
            ScrollBar.vertical: ScrollBar {
                objectName: "lessonsScroll"
                policy: ScrollBar.AsNeeded
            }
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Lessons")

            delegate: Item {
                id: cell
                required property string lessonId
                required property string path
                required property string title
                required property string summary
                required property int badge
                required property bool exportable
                required property string trashReason
                required property int webcam
                required property string fallback
                required property real createdAt
                readonly property real cardHeight: lessonCard.implicitHeight
                // Fully in view: normal size; entering or leaving the visible area: 0.95.
                readonly property bool inView: y >= grid.contentY - 1 && y + grid.cellHeight - view.gap <= grid.contentY + grid.height + 1
                width: grid.cellWidth
                height: grid.cellHeight
                onCardHeightChanged: Qt.callLater(grid.remeasure)

                LessonCard {
                    id: lessonCard
                    objectName: "lessonCard"
                    width: grid.cardWidth
                    height: grid.cellHeight - view.gap
                    transformOrigin: Item.Center
                    lessonId: cell.lessonId
                    bundlePath: cell.path
                    title: cell.title
                    summary: cell.summary
                    badge: cell.badge
                    exportable: cell.exportable
                    trashReason: cell.trashReason
                    webcam: cell.webcam
                    fallback: cell.fallback
                    createdAt: cell.createdAt
                    renameDisabled: view.model.savingTitle
                    thumbnails: view.model.thumbnails
                    progress: view.model.progress(cell.lessonId)
                    reduceMotion: view.reduceMotion
                    onOpenRequested: view.model.open(cell.lessonId)
                    onExportRequested: view.model.open(cell.lessonId)
                    onRenameRequested: view.beginRename(cell.lessonId)
                    onTrashRequested: view.askTrash(cell.lessonId)
                    onRevealRequested: view.model.reveal(cell.lessonId)
                    onScratchpadRequested: view.scratchpad.save(cell.path, view.model.displayTitle(cell.lessonId))
                    Component.onCompleted: view.model.cardShown(cell.lessonId)
                }
                scale: inView || view.reduceMotion ? 1 : 0.95
                Behavior on scale {
                    enabled: !view.reduceMotion
                    NumberAnimation { duration: 180; easing.type: Easing.OutQuad }
                }
                Connections {
                    target: view.model
                    // A rescan: the card's thumbnail checks whether its lesson changed.
                    function onLibraryChanged() { lessonCard.refreshThumbnail() }
                }
            }
        }

        Item {
            objectName: "emptyState"
            visible: view.model.empty
            Layout.fillWidth: true
            Layout.fillHeight: true
            Card {
                objectName: "emptyPanel"
                clipped: true // the notebook paper
                anchors.top: parent.top
                anchors.topMargin: 12
                width: parent.width
                padding: 24
                Column {
                    width: parent.width
                    spacing: 14
                    topPadding: 40
                    bottomPadding: 40
                    SymbolIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "media-playback-start-symbolic"
                        tint: Theme.lime
                        side: 64
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("No lessons yet")
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.title2
                        font.bold: true
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Item {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 148
                        height: 16
                        HandUnderline {
                            anchors.centerIn: parent
                            width: 148
                            height: 14.8
                        }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(420, parent.width)
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: qsTr("Record on your iPad — lessons appear here automatically.")
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.callout
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
    }

    LessonRenameSheet {
        id: renameSheet
        objectName: "renameSheet"
        onAccepted: view.commitRename()
        onClosed: view.renaming = ""
    }

    LessonTrashDialog {
        id: trashDialog
        objectName: "trashDialog"
        // Judged again whenever a recording or an export starts or ends.
        reason: view.model.blocksRevision >= 0 && view.deletion.length > 0 ? view.model.trashBlockReason(view.deletion) : ""
        onConfirmed: view.confirmTrash()
        onClosed: view.deletion = ""
    }

    LessonAlert {
        id: alert
        objectName: "lessonsAlert"
    }

    FileDialog {
        id: saveDialog
        objectName: "scratchpadSave"
        property string picture
        title: qsTr("Save Scratchpad as PNG")
        acceptLabel: qsTr("Save")
        fileMode: FileDialog.SaveFile
        nameFilters: [qsTr("PNG image (*.png)")]
        defaultSuffix: "png"
        onAccepted: view.scratchpad.copyTo(picture, selectedFile)
    }

    Connections {
        target: view.scratchpad
        function onChooseDestination(picture, suggestedName) {
            saveDialog.picture = picture
            saveDialog.currentFolder = view.scratchpad.folder
            saveDialog.selectedFile = view.scratchpad.folder + "/" + encodeURIComponent(suggestedName)
            saveDialog.open()
        }
        function onAlert(text) {
            alert.show(text)
        }
    }
}
