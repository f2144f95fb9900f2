import QtQuick
import Glyphory.Studio

// A ring that fills clockwise from the top, or a quarter arc turning once every 0.9 s while
// `indeterminate`. Reads aloud as "Waiting" or the whole percent.
Item {
    id: ring
    property real fraction: 0
    property bool indeterminate: false
    property real size: 16
    property real lineWidth: 2.5
    property color tint: Theme.lime
    readonly property real shown: ThemeRules.ringShownFraction(fraction)
    property real drawn: shown

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.ProgressBar
    Accessible.name: ThemeRules.ringLabel(fraction, indeterminate)

    Behavior on drawn {
        enabled: !Theme.reduceMotion
        NumberAnimation { duration: 300; easing.type: Easing.OutCubic }
    }
    onShownChanged: drawn = shown

    RingArc {
        anchors.fill: parent
        color: Theme.alpha(ring.tint, 0.22)
        lineWidth: ring.lineWidth
        roundCap: false
    }
    RingArc {
        id: arc
        objectName: "arc"
        anchors.fill: parent
        color: ring.tint
        lineWidth: ring.lineWidth
        to: ring.indeterminate ? 0.25 : ring.drawn
        rotation: ring.indeterminate ? 0 : -90
        // Starts from angle 0 each time the arc comes back into view.
        RotationAnimation on rotation {
            running: ring.indeterminate && ring.visible
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
        }
    }
}
