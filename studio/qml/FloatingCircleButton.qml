import QtQuick
import Glyphory.Studio
import QtQuick.Controls

// A round 32-point button showing only its symbol; `text` is its accessible name, `help` its
// tooltip.
Button {
    id: button
    property string iconName
    property string help

    Accessible.name: text
    Accessible.description: help
    display: AbstractButton.IconOnly
    implicitWidth: 32
    implicitHeight: 32
    padding: 0
    scale: down ? 0.92 : 1
    Behavior on scale {
        enabled: !Theme.reduceMotion
        SpringAnimation { spring: 5; damping: 0.3; epsilon: 0.005 }
    }
    ToolTip.visible: help.length > 0 && hovered
    ToolTip.text: help
    ToolTip.delay: 600

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            sourceSize: Qt.size(16, 16)
            source: Theme.icon(button.iconName, Theme.alpha(Theme.text, 0.9))
        }
    }
    background: CapsuleSurface {}
}
