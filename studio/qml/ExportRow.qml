import QtQuick
import Glyphory.Studio
import QtQuick.Controls

// One activity row of the exports popover: a tile, the title with the row's actions, its stage
// lines and its detail.
Item {
    id: row
    required property string rowId
    required property string title
    required property string source
    required property string stage
    required property string detail
    required property var lines
    required property bool showReveal
    required property bool showResume
    required property bool showPause
    required property bool showCancel
    required property bool showDismiss
    property var actions // the rows model, which runs every action

    implicitHeight: content.implicitHeight + 20
    Accessible.role: Accessible.ListItem
    Accessible.name: title

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: hover.hovered ? Theme.alpha(Theme.raised, 0.6) : "transparent"
        Behavior on color {
            enabled: !Theme.reduceMotion
            ColorAnimation { duration: 120; easing.type: Easing.OutCubic }
        }
    }
    HoverHandler { id: hover }

    Row {
        id: content
        x: 10
        y: 10
        width: row.width - 20
        spacing: 12

        Rectangle {
            id: tile
            width: 64
            height: 40
            radius: 10
            color: Theme.background
            clip: true
            SymbolIcon {
                anchors.centerIn: parent
                name: row.source === "iPad" ? "input-tablet-symbolic" : "image-x-generic-symbolic"
                tint: Theme.muted
                side: 14
            }
            Rectangle {
                visible: row.stage === "paused"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 3
                width: 20
                height: 20
                radius: 10
                color: Qt.rgba(0, 0, 0, 0.55)
                SymbolIcon {
                    anchors.centerIn: parent
                    name: "media-playback-pause-symbolic"
                    tint: "white"
                    side: 12
                }
            }
        }

        Column {
            width: content.width - tile.width - content.spacing
            spacing: 5
            Item {
                width: parent.width
                height: Math.max(titleText.implicitHeight, buttons.implicitHeight)
                Text {
                    id: titleText
                    anchors.left: parent.left
                    anchors.right: buttons.left
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                }
                Row {
                    id: buttons
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    RowAction { visible: row.showReveal; text: qsTr("Show in Files"); iconName: "folder-symbolic"; onClicked: row.actions.reveal(row.rowId) }
                    RowAction { visible: row.showResume; text: qsTr("Resume"); iconName: "media-playback-start-symbolic"; onClicked: row.actions.resume(row.rowId) }
                    RowAction { visible: row.showPause; text: qsTr("Pause"); iconName: "media-playback-pause-symbolic"; onClicked: row.actions.pause(row.rowId) }
                    RowAction { visible: row.showCancel; text: qsTr("Cancel"); iconName: "media-playback-stop-symbolic"; onClicked: row.actions.cancel(row.rowId) }
                    RowAction { visible: row.showDismiss; text: qsTr("Dismiss"); iconName: "window-close-symbolic"; onClicked: row.actions.dismiss(row.rowId) }
                }
            }
            ExportStageRows {
                width: parent.width
                lines: row.lines
            }
            Text {
                visible: row.detail.length > 0
                text: row.detail
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
            }
        }
    }
}
