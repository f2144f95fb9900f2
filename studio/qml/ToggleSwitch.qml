import QtQuick
import QtQuick.Controls
import Glyphory.Studio

// The switch of the option rows: a capsule track (the deep accent when on) with a round knob.
// It shows its owner's value: a flip is reported through `flipped`, and `checked` follows the
// owner again, so a change shows once the owner has it.
Switch {
    id: control
    property bool isOn
    signal flipped(bool value)
    checked: isOn
    padding: 0
    implicitWidth: 38
    implicitHeight: 22
    opacity: enabled ? 1 : 0.45
    onToggled: {
        const value = checked
        checked = Qt.binding(() => control.isOn)
        control.flipped(value)
    }
    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        radius: height / 2
        color: control.checked ? Theme.limeDeep : Theme.alpha(Theme.text, 0.18)
        Rectangle {
            width: 18
            height: 18
            radius: 9
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: Theme.text
            Behavior on x {
                enabled: !Theme.reduceMotion
                NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
            }
        }
    }
    contentItem: Item { }
}
