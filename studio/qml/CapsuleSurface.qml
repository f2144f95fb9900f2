import QtQuick
import Glyphory.Studio

// A capsule of the surface colour with a faint inner hairline.
Rectangle {
    radius: height / 2
    color: Theme.surface
    border.width: 0.5
    border.color: Theme.alpha("white", 0.14)
}
