import QtQuick
import Glyphory.Studio
import QtQuick.Controls

// The outlined capsule button of lesser actions.
Button {
    id: button
    Accessible.name: text
    leftPadding: 14
    rightPadding: 14
    topPadding: 0
    bottomPadding: 0
    implicitHeight: Math.max(32, contentItem.implicitHeight)
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    font.family: Theme.fontFamily
    font.pixelSize: Theme.subheadline
    font.weight: Font.DemiBold
    scale: down ? 0.96 : 1
    Behavior on scale {
        enabled: !Theme.reduceMotion
        SpringAnimation { spring: 5; damping: 0.3; epsilon: 0.005 }
    }

    contentItem: Text {
        text: button.text
        font: button.font
        color: Theme.alpha(Theme.text, button.enabled ? 0.95 : 0.4)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: height / 2
        color: button.down ? Theme.alpha(Theme.raised, 0.6) : "transparent"
        border.width: 1
        border.color: Theme.alpha(Theme.muted, button.enabled ? 0.5 : 0.2)
    }
}
