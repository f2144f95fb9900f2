import QtQuick
import Glyphory.Studio

// The brand wordmark, read aloud as one element.
WordmarkShape {
    fontSize: 15
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Quillivant!")
    Accessible.ignored: false
}
