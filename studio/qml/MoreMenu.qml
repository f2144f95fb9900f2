import QtQuick
import QtQuick.Controls
import Glyphory.Studio

// The top row's "More" menu: "Storage…", then the "Open at login" switch over `loginItem` (a
// LoginItemSettings), then the last failed change's message while there is one.
Menu {
    id: menu
    property var loginItem
    signal storageRequested()

    padding: 6
    background: Rectangle {
        implicitWidth: 240
        color: Theme.surface
        radius: 10
        border.width: 0.5
        border.color: Theme.alpha("white", 0.14)
    }
    delegate: MenuItem {
        id: item
        implicitHeight: 32
        leftPadding: 10
        rightPadding: 10
        Accessible.name: text
        contentItem: Row {
            spacing: 8
            // The symbol's column stays for items without one, so the texts line up.
            Item {
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                SymbolIcon {
                    name: item.icon.name
                    tint: Theme.text
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: item.text
                color: item.enabled ? Theme.text : Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
            }
        }
        indicator: Rectangle {
            // The switch of a checkable item, at the trailing edge.
            visible: item.checkable
            x: item.width - width - item.rightPadding
            anchors.verticalCenter: parent.verticalCenter
            width: 30
            height: 18
            radius: 9
            color: item.checked ? Theme.limeDeep : Theme.raised
            Rectangle {
                x: item.checked ? parent.width - width - 2 : 2
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                radius: 7
                color: Theme.text
            }
        }
        background: Rectangle {
            radius: 6
            color: item.highlighted ? Theme.alpha(Theme.lime, 0.16) : "transparent"
        }
    }

    Action {
        objectName: "storage"
        text: qsTr("Storage…")
        icon.name: "drive-harddisk-symbolic"
        onTriggered: menu.storageRequested()
    }
    MenuSeparator {
        topPadding: 4
        bottomPadding: 4
        contentItem: Rectangle {
            implicitWidth: 200
            implicitHeight: 1
            color: Theme.alpha("white", 0.14)
        }
    }
    Action {
        objectName: "openAtLogin"
        text: qsTr("Open at login")
        checkable: true
        checked: menu.loginItem ? menu.loginItem.isEnabled : false
        // The switch then shows the state read back, so a failed change springs back.
        onTriggered: {
            const wanted = checked
            checked = Qt.binding(() => menu.loginItem ? menu.loginItem.isEnabled : false)
            if (menu.loginItem)
                menu.loginItem.setEnabled(wanted)
        }
    }
    MenuItem {
        objectName: "loginError"
        enabled: false
        visible: menu.loginItem ? menu.loginItem.errorMessage.length > 0 : false
        height: visible ? implicitHeight : 0
        contentItem: Text {
            text: menu.loginItem ? menu.loginItem.errorMessage : ""
            color: Theme.red
            wrapMode: Text.Wrap
            width: 260
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }
        background: Item {}
    }
}
