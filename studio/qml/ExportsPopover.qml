import QtQuick
import Glyphory.Studio
import QtQuick.Controls

// The list behind the exports pill: a header with "Clear finished" while any row is finished,
// then every row, scrolling past 420 points.
Rectangle {
    id: popover
    property var rows // ExportRowsModel
    width: 380
    implicitHeight: header.height + Math.min(list.contentHeight, 420) + 8
    color: Theme.surface

    Item {
        id: header
        width: parent.width
        height: 14 + title.implicitHeight + 8
        Text {
            id: title
            x: 16
            y: 14
            text: qsTr("Exports")
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.bold: true
        }
        AbstractButton {
            objectName: "clearFinished"
            visible: popover.rows && popover.rows.hasFinished
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: title.verticalCenter
            text: qsTr("Clear finished")
            Accessible.name: text
            implicitWidth: clearLabel.implicitWidth
            implicitHeight: clearLabel.implicitHeight
            onClicked: popover.rows.clearFinished()
            contentItem: Text {
                id: clearLabel
                text: parent.text
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                font.weight: Font.DemiBold
            }
        }
    }
    ListView {
        id: list
        objectName: "rows"
        anchors.top: header.bottom
        x: 8
        width: parent.width - 16
        height: Math.min(contentHeight, 420)
        spacing: 2
        clip: true
        model: popover.rows
        ScrollBar.vertical: ScrollBar { policy: list.contentHeight > 420 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
        delegate: ExportRow {
            width: list.width
            actions: popover.rows
        }
    }
}
