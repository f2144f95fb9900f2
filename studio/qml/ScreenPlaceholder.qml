import QtQuick
import Glyphory.Studio

// What a tab shows until its screen is built: its symbol, its name and one line of state.
Item {
    id: placeholder
    property string iconName
    property string title
    property string detail

    Accessible.role: Accessible.Pane
    Accessible.name: title

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 520)
        spacing: 12
        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: placeholder.iconName
            tint: Theme.alpha(Theme.muted, 0.6)
            side: 40
        }
        Text {
            objectName: "placeholderTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: placeholder.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title2
            font.bold: true
            elide: Text.ElideRight
        }
        Text {
            objectName: "placeholderDetail"
            visible: text.length > 0
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideMiddle
            text: placeholder.detail
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.callout
        }
    }
}
