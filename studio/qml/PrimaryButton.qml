import QtQuick
import Glyphory.Studio
import QtQuick.Controls

// The lime capsule button of the main actions; its label colour follows the full tint even
// while the fill is faded for the disabled state.
Button {
    id: button
    property color tint: Theme.lime
    property real minHeight: 36
    property real fontSize: Theme.headline

    Accessible.name: text
    horizontalPadding: 18 // Control's own; the compact button sets 16
    topPadding: 0
    bottomPadding: 0
    implicitHeight: Math.max(minHeight, contentItem.implicitHeight)
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    font.family: Theme.fontFamily
    font.pixelSize: fontSize
    font.bold: true
    scale: down ? 0.95 : 1
    Behavior on scale {
        enabled: !Theme.reduceMotion
        SpringAnimation { spring: 5; damping: 0.3; epsilon: 0.005 }
    }

    contentItem: Text {
        text: button.text
        font: button.font
        color: ThemeRules.foregroundOnTint(button.tint)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: height / 2
        color: button.tint
        opacity: button.enabled ? 1 : 0.35
    }
}
