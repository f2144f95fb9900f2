import QtQuick
import QtQuick.Layouts
import Glyphory.Studio

// One option section: its title over its items, 12 apart, on the theme card.
Card {
    id: section
    property string title
    default property alias items: body.data
    padding: 16

    ColumnLayout {
        id: body
        width: section.width - 2 * section.padding
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: section.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }
}
