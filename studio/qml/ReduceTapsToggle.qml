import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glyphory.Studio

// "Reduce pen taps": the text, an information button whose popover explains what the removal
// does, and the switch at the trailing edge. Only the switch changes the value: it reports
// through `toggled`, and the owner sets `isOn`.
RowLayout {
    id: toggle
    property bool isOn
    property real fontSize: Theme.subheadline
    signal toggled(bool value)
    spacing: 6

    Text {
        text: qsTr("Reduce pen taps")
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: toggle.fontSize
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    AbstractButton {
        id: info
        objectName: "reduceTapsInfo"
        implicitWidth: 18
        implicitHeight: 18
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("About Reduce pen taps")
        onClicked: popover.open()
        contentItem: SymbolIcon {
            name: "help-about-symbolic"
            tint: Theme.muted
            side: 14
        }
        background: Item { }

        Popup {
            id: popover
            objectName: "reduceTapsPopover"
            y: info.height + 6
            x: Math.round((info.width - width) / 2)
            width: 320
            padding: 14
            modal: false
            // Kept inside the window: it moves (or opens above the button) where it would not fit.
            margins: 8
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
            background: Rectangle {
                radius: 10
                color: Theme.raised
                border.width: 1
                border.color: Theme.alpha(Theme.text, 0.12)
            }
            contentItem: Text {
                objectName: "reduceTapsInfoText"
                width: 320 - 28
                wrapMode: Text.Wrap
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.callout
                text: "Lowers the click of the Pencil tip by about 20\u201335 dB (roughly 90\u201398% quieter) for a moment each time the Pencil touches or leaves the screen. The dip lasts about 80 ms, with a short fade back. The amount varies with the sound\u2019s frequency; it also softens scratching while writing."
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 8
    }
    ToggleSwitch {
        objectName: "reduceTapsSwitch"
        isOn: toggle.isOn
        Accessible.name: qsTr("Reduce pen taps")
        onFlipped: value => toggle.toggled(value)
    }
}
