import QtQuick
import QtQuick.Controls
import Glyphory.Studio

// One source of the strip: its picture (or the placeholder), its path shortened in the middle
// and its photo caption, with the "Show on iPad" badge; the ring marks the source the tablet
// shows. A click shows it on the tablet.
Item {
    id: cell
    required property string bundlePath
    required property string path
    required property string caption
    required property bool selected
    signal show()

    implicitWidth: 132
    implicitHeight: column.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Show on iPad")
    Accessible.description: path
    Accessible.onPressAction: cell.show()
    HoverHandler { id: hover }
    ToolTip.text: qsTr("Show this photo on the iPad")
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600

    Column {
        id: column
        width: 132
        spacing: 4
        Item {
            width: 130
            height: 92
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: Theme.raised
                visible: !picture.hasImage
                SymbolIcon {
                    anchors.centerIn: parent
                    name: "image-x-generic-symbolic"
                    tint: Theme.muted
                    side: 24
                }
            }
            PhotoThumbnailItem {
                id: picture
                objectName: "photoThumbnail"
                anchors.fill: parent
                radius: 10
                bundlePath: cell.bundlePath
                path: cell.path
            }
        }
        Text {
            width: parent.width
            text: cell.path
            color: Theme.text
            font.family: "monospace"
            font.pixelSize: Theme.caption2
            elide: Text.ElideMiddle
            maximumLineCount: 1
            Accessible.ignored: true
        }
        Text {
            width: parent.width
            visible: cell.caption.length > 0
            text: cell.caption
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption2
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    // The ring and the badge over the picture box.
    Item {
        x: 0
        y: 0
        width: 130
        height: 92
        Rectangle {
            objectName: "selectionRing"
            anchors.fill: parent
            radius: 10
            color: "transparent"
            border.width: cell.selected ? 3 : 0
            border.color: Theme.lime
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            width: badge.implicitWidth + 16
            height: badge.implicitHeight + 6
            radius: height / 2
            color: Theme.alpha(Theme.background, 0.85)
            Row {
                id: badge
                anchors.centerIn: parent
                spacing: 3
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "tablet-symbolic"
                    tint: Theme.text
                    side: 10
                }
                Text {
                    text: qsTr("Show on iPad")
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption2
                    font.weight: Font.DemiBold
                    Accessible.ignored: true
                }
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: cell.show()
    }
}
