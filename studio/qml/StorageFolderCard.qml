import QtQuick
import Glyphory.Studio

// One folder of the storage sheet: its heading with "Choose…", its path (selectable, wrapped)
// and its usage line, red while its drive is missing.
Item {
    id: card
    property string heading
    property string path
    property string usage
    property bool connected: true
    property bool chooseEnabled: true
    signal choose()

    implicitHeight: content.implicitHeight + 32
    Accessible.role: Accessible.Grouping
    Accessible.name: heading

    CardSurface {
        anchors.fill: parent
    }
    CardHairline {
        anchors.fill: parent
        radius: 16
    }
    Column {
        id: content
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 8
        Item {
            width: parent.width
            height: Math.max(headingText.implicitHeight, chooseButton.implicitHeight)
            Text {
                id: headingText
                anchors.verticalCenter: parent.verticalCenter
                text: card.heading
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
            SecondaryButton {
                id: chooseButton
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Choose…")
                Accessible.name: card.heading + " " + text
                enabled: card.chooseEnabled
                onClicked: card.choose()
            }
        }
        TextEdit {
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            text: card.path
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.callout
        }
        Text {
            objectName: "usage"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: parent.width
            wrapMode: Text.Wrap
            text: card.usage
            color: card.connected ? Theme.muted : Theme.red
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }
    }
}
