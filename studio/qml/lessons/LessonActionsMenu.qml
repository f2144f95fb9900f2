import QtQuick
import QtQuick.Controls
import Glyphory.Studio

// The lesson actions: Preview, Export…, Show in Files, Save Scratchpad as PNG…, Rename…, then
// Move to Trash. Disabled entries say why on hover and in their accessible description.
Menu {
    id: menu
    property bool exportable: true
    property bool renameDisabled: false
    property string trashReason
    signal previewRequested()
    signal exportRequested()
    signal revealRequested()
    signal scratchpadRequested()
    signal renameRequested()
    signal trashRequested()

    padding: 6
    background: Rectangle {
        implicitWidth: 250
        color: Theme.surface
        radius: 10
        border.width: 0.5
        border.color: Theme.alpha("white", 0.14)
        // Disabled entries take no hover of their own, so the menu finds the one under the pointer.
        HoverHandler {
            id: menuHover
        }
    }
    delegate: MenuItem {
        id: item
        readonly property string help: action && action.help !== undefined ? action.help : ""
        readonly property bool destructive: action && action.destructive === true
        implicitHeight: 32
        leftPadding: 10
        rightPadding: 10
        Accessible.name: text
        Accessible.description: help
        ToolTip.text: help
        ToolTip.delay: 400
        ToolTip.visible: help.length > 0 && menuHover.hovered && menu.opened
            && item.contains(item.mapFromItem(menu.background, menuHover.point.position))
        contentItem: Row {
            spacing: 8
            Item {
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                SymbolIcon {
                    name: item.icon.name
                    tint: !item.enabled ? Theme.muted : item.destructive ? Theme.red : Theme.text
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: item.text
                color: !item.enabled ? Theme.muted : item.destructive ? Theme.red : Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
            }
        }
        background: Rectangle {
            radius: 6
            color: item.highlighted && item.enabled ? Theme.alpha(item.destructive ? Theme.red : Theme.lime, 0.16) : "transparent"
        }
    }

    Action {
        objectName: "preview"
        text: qsTr("Preview")
        icon.name: "media-playback-start-symbolic"
        onTriggered: menu.previewRequested()
    }
    Action {
        objectName: "export"
        text: qsTr("Export…")
        icon.name: "document-save-symbolic"
        enabled: menu.exportable
        onTriggered: menu.exportRequested()
    }
    Action {
        objectName: "reveal"
        text: qsTr("Show in Files")
        icon.name: "folder-symbolic"
        onTriggered: menu.revealRequested()
    }
    Action {
        objectName: "scratchpad"
        text: qsTr("Save Scratchpad as PNG…")
        icon.name: "camera-photo-symbolic"
        onTriggered: menu.scratchpadRequested()
    }
    Action {
        objectName: "rename"
        text: qsTr("Rename…")
        icon.name: "document-edit-symbolic"
        enabled: !menu.renameDisabled
        onTriggered: menu.renameRequested()
    }
    MenuSeparator {
        topPadding: 4
        bottomPadding: 4
        contentItem: Rectangle {
            implicitWidth: 200
            implicitHeight: 1
            color: Theme.alpha("white", 0.1)
        }
    }
    Action {
        objectName: "trash"
        readonly property string help: menu.trashReason.length > 0 ? menu.trashReason : qsTr("Move to Trash")
        readonly property bool destructive: true
        text: qsTr("Move to Trash")
        icon.name: "user-trash-symbolic"
        enabled: menu.trashReason.length === 0
        onTriggered: menu.trashRequested()
    }
}
