import QtQuick
import QtQuick.Controls
import Glyphory.Studio

// One lesson of the library: its animated thumbnail with the actions button and the export pill,
// the title (double-click renames), the summary, "No webcam video" when the lesson has no camera
// video, and the Incomplete or Exported badge. A click anywhere else opens the lesson. The card
// changes no data itself: every action is a signal the grid answers.
Item {
    id: card
    property string lessonId
    property string title
    property string summary
    property int badge: 0 // 0 none, 1 incomplete, 2 exported
    property bool exportable: true
    property string trashReason
    property int webcam: -1 // 1 has camera video, 0 none, -1 not known
    property string fallback
    property string bundlePath
    property real createdAt
    property bool renameDisabled: false
    property var thumbnails // ThumbnailGIFCache
    property var progress // the activity centre's progress object of the lesson
    property bool reduceMotion: Theme.reduceMotion
    readonly property bool hovering: hover.hovered
    signal openRequested()
    signal exportRequested()
    signal renameRequested()
    signal trashRequested()
    signal revealRequested()
    signal scratchpadRequested()

    // The lesson's project changed on disk: the thumbnail starts over if its identity did.
    function refreshThumbnail() {
        thumbnail.refresh()
    }

    implicitHeight: stack.implicitHeight + 20
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    scale: hovering && !reduceMotion ? 1.02 : 1
    Behavior on scale {
        enabled: !card.reduceMotion
        SpringAnimation { spring: 4; damping: 0.8; epsilon: 0.002 }
    }

    HoverHandler {
        id: hover
    }

    // The shadow: one point down, stronger under the pointer.
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.bottomMargin: -1
        radius: 16
        color: Qt.rgba(0, 0, 0, card.hovering ? 0.12 : 0.08)
        antialiasing: true
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Theme.surface
        antialiasing: true
    }
    MouseArea {
        objectName: "cardArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        // The secondary click is the context menu: the same actions as the button's.
        onClicked: mouse => mouse.button === Qt.RightButton ? menu.popup() : card.openRequested()
    }

    Column {
        id: stack
        x: 10
        y: 10
        width: card.width - 20
        spacing: 10

        Rectangle {
            id: picture
            objectName: "thumbnailArea"
            width: parent.width
            height: width / 1.6
            color: Theme.background

            ThumbnailGIF {
                id: thumbnail
                anchors.fill: parent
                cache: card.thumbnails
                bundlePath: card.bundlePath
                lessonId: card.lessonId
                createdAt: card.createdAt
                fallback: card.fallback
                tint: Theme.muted
                reduceMotion: card.reduceMotion
            }
            // The rounded corners: the card's fill drawn over the picture's corners.
            Rectangle {
                anchors.fill: parent
                anchors.margins: -6
                radius: 18
                color: "transparent"
                border.width: 6
                border.color: Theme.surface
                antialiasing: true
            }

            Button {
                id: more
                objectName: "moreActions"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 10
                width: 32
                height: 32
                padding: 0
                text: qsTr("More actions")
                Accessible.name: text
                display: AbstractButton.IconOnly
                ToolTip.visible: hovered && !menu.visible
                ToolTip.text: text
                ToolTip.delay: 600
                contentItem: Item {
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "view-more-horizontal-symbolic"
                        tint: Theme.text
                        side: 14
                    }
                }
                background: Rectangle {
                    radius: 16
                    color: Theme.alpha(Theme.background, 0.9)
                }
                onClicked: menu.popup(more, 0, more.height + 4)
            }
            LessonCardExportPill {
                objectName: "exportPill"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 10
                progress: card.progress
                reduceMotion: card.reduceMotion
            }
        }

        Column {
            x: 6
            width: parent.width - 12
            spacing: 2
            bottomPadding: 4

            Row {
                width: parent.width
                spacing: 4
                Text {
                    id: titleText
                    objectName: "title"
                    width: Math.min(implicitWidth, parent.width - (pencil.visible ? pencil.width + 4 : 0))
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.title
                    wrapMode: Text.Wrap
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    // A single click opens once it is clearly not the first of a double click.
                    MouseArea {
                        anchors.fill: parent
                        onClicked: clickTimer.restart()
                        onDoubleClicked: {
                            clickTimer.stop()
                            if (!card.renameDisabled)
                                card.renameRequested()
                        }
                    }
                    Timer {
                        id: clickTimer
                        interval: Qt.styleHints.mouseDoubleClickInterval
                        onTriggered: card.openRequested()
                    }
                }
                SymbolIcon {
                    id: pencil
                    anchors.verticalCenter: parent.verticalCenter
                    visible: card.hovering
                    name: "document-edit-symbolic"
                    tint: Theme.muted
                    side: 12
                    ToolTip.visible: pencilHover.hovered
                    ToolTip.text: qsTr("Double-click the title to rename")
                    HoverHandler {
                        id: pencilHover
                    }
                }
            }
            Text {
                objectName: "summary"
                text: card.summary
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "noWebcam"
                visible: card.webcam === 0
                text: qsTr("No webcam video")
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                width: 1
                height: 4
                visible: card.badge !== 0
            }
            Chip {
                objectName: "badge"
                visible: card.badge !== 0
                text: card.badge === 1 ? qsTr("Incomplete") : qsTr("Exported")
                iconName: card.badge === 1 ? "dialog-warning-symbolic" : "emblem-ok-symbolic"
                tint: card.badge === 1 ? Theme.muted : Theme.green
                ToolTip.visible: card.badge === 1 && badgeHover.hovered
                ToolTip.text: qsTr("This recording didn't finish saving")
                HoverHandler {
                    id: badgeHover
                }
            }
        }
    }

    LessonActionsMenu {
        id: menu
        objectName: "cardMenu"
        exportable: card.exportable
        renameDisabled: card.renameDisabled
        trashReason: card.trashReason
        onPreviewRequested: card.openRequested()
        onExportRequested: card.exportRequested()
        onRevealRequested: card.revealRequested()
        onScratchpadRequested: card.scratchpadRequested()
        onRenameRequested: card.renameRequested()
        onTrashRequested: card.trashRequested()
    }
}
