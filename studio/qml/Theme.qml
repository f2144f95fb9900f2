pragma Singleton
import QtQuick
import Glyphory.Studio

// The one dark palette of every window, the rounded face and the few measures the kit shares.
QtObject {
    readonly property color background: Qt.rgba(11 / 255, 11 / 255, 14 / 255, 1)
    readonly property color surface: Qt.rgba(28 / 255, 28 / 255, 33 / 255, 1)
    readonly property color raised: Qt.rgba(0.19, 0.19, 0.19, 1)
    readonly property color text: Qt.rgba(244 / 255, 241 / 255, 234 / 255, 1)
    readonly property color muted: Qt.rgba(154 / 255, 154 / 255, 163 / 255, 1)
    readonly property color onAccent: background
    readonly property color lime: Qt.rgba(232 / 255, 1, 58 / 255, 1)
    readonly property color limeDeep: Qt.rgba(150 / 255, 178 / 255, 20 / 255, 1)
    readonly property color leafGreen: Qt.rgba(91 / 255, 227 / 255, 58 / 255, 1)
    readonly property color green: Qt.rgba(0.26, 0.80, 0.47, 1)
    readonly property color red: Qt.rgba(0.98, 0.23, 0.27, 1)
    readonly property color amber: Qt.rgba(1.0, 0.72, 0.20, 1)
    readonly property color pink: Qt.rgba(1, 45 / 255, 138 / 255, 1)

    // The desktop's "enable animations" turned off: the window sets this once it has read it.
    property bool reduceMotion: false

    readonly property string fontFamily: "Quicksand"
    // Text styles of the kit, in pixels.
    readonly property real caption2: 11
    readonly property real caption: 12
    readonly property real callout: 15
    readonly property real subheadline: 14
    readonly property real headline: 15
    readonly property real title2: 22

    function color(red, green, blue) {
        return Qt.rgba(red, green, blue, 1)
    }
    function foreground(onTint) {
        return ThemeRules.foregroundOnTint(onTint)
    }
    function alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }
    // A symbolic icon of the Adwaita theme in one colour.
    function icon(name, tint) {
        // The colour without its "#", which would start the URL's fragment.
        return "image://symbolic/" + name + "/" + String(tint).substring(1)
    }
    // The same spring for every pressed button.
    readonly property int pressDuration: 250
}
