import QtQuick
import Glyphory.Studio

// A card's bold title.
Text {
    color: Theme.text
    font.family: Theme.fontFamily
    font.pixelSize: Theme.headline
    font.bold: true
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
