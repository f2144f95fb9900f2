import QtQuick
import QtQuick.Layouts
import Glyphory.Studio

// The code a tablet pairs with (selectable, six digits as stored), whether the link is sealed,
// "New code", and the connected tablet's name. Paper while no tablet is connected.
Card {
    id: card
    property var model // SessionTabModel
    padding: 16
    clipped: !model.connected
    implicitWidth: 380
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("iPad pairing")

    ColumnLayout {
        width: parent.width
        spacing: 12
        SessionCardTitle { text: qsTr("iPad pairing") }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextEdit {
                id: code
                objectName: "pairingCode"
                text: card.model.pairingCode
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                color: Theme.text
                selectionColor: Theme.alpha(Theme.lime, 0.45)
                selectedTextColor: Theme.text
                // Even digits, so the code does not jump when it changes.
                font.family: "DejaVu Sans" // its figures are all one width; the rounded face's are not
                font.pixelSize: 34
                font.weight: Font.DemiBold
                Accessible.role: Accessible.EditableText
                Accessible.name: qsTr("Pairing code ") + text
            }
            Text {
                objectName: "encrypted"
                visible: card.model.encrypted
                text: qsTr("Encrypted ✓")
                color: Theme.green
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            SecondaryButton {
                objectName: "newCode"
                text: qsTr("New code")
                onClicked: card.model.regeneratePairingCode()
            }
        }
        Text {
            text: qsTr("Enter this code on your iPad to connect.")
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }
        Chip {
            objectName: "pairedPeer"
            visible: card.model.connected && card.model.peerName.length > 0
            text: card.model.peerName
            iconName: "tablet-symbolic"
            tint: Theme.green
        }
    }
}
