import QtQuick
import QtTest
import Glyphory.Studio

// The look options' shared pieces, clicked as a person would: the background swatches report
// black as absent and ring what is in use; only the pen-tap switch changes its value (the text
// and the information button do not); a picker reports every choice, the current one included.
Item {
    id: root
    width: 420
    height: 400

    StageBackgroundPicker {
        id: picker
        x: 10
        y: 10
        width: 300
        property var reported: []
        onSelected: choice => reported.push(choice == null ? "none" : choice)
    }
    ReduceTapsToggle {
        id: taps
        x: 10
        y: 150
        width: 300
        isOn: false
        property var reported: []
        onToggled: value => reported.push(value)
    }
    SegmentedPicker {
        id: size
        x: 10
        y: 220
        width: 220
        current: 1080
        items: [{ title: "1080p", value: 1080 }, { title: "1440p", value: 1440 }, { title: "4K", value: 2160 }]
        property var reported: []
        onPicked: value => reported.push(value)
    }

    TestCase {
        name: "LookComponents"
        when: windowShown

        function ringOf(swatch) { return swatch.contentItem.children[1].border.width }

        function test_swatchesReportAndRing() {
            picker.selection = null
            compare(ringOf(findChild(picker, "swatch_Black")), 2, "absent: Black ringed")
            compare(findChild(picker, "customBackground").isSelected, false)
            mouseClick(findChild(picker, "swatch_Black"))
            mouseClick(findChild(picker, "swatch_Sand"))
            compare(picker.reported, ["none", "#E9E2D6"])
            picker.selection = "#1c1c1e"
            compare(ringOf(findChild(picker, "swatch_Charcoal")), 2)
            compare(ringOf(findChild(picker, "swatch_Black")), 0)
            picker.selection = "blue"
            verify(findChild(picker, "customBackground").isSelected, "unreadable: the well is ringed")
            compare(String(findChild(picker, "customBackgroundColor").color), "#000000")
        }

        function test_onlyTheSwitchToggles() {
            const label = taps.children[0]
            mouseClick(label)
            mouseClick(findChild(taps, "reduceTapsInfo"))
            tryVerify(() => findChild(taps, "reduceTapsPopover").opened)
            compare(findChild(taps, "reduceTapsPopover").width, 320)
            // A press outside closes it.
            mouseClick(root, 410, 390)
            tryVerify(() => !findChild(taps, "reduceTapsPopover").visible)
            compare(taps.reported, [], "the text and the information button change nothing")
            const toggle = findChild(taps, "reduceTapsSwitch")
            mouseClick(toggle)
            compare(taps.reported, [true])
            compare(toggle.checked, false, "the switch shows its owner's value until the owner takes it")
            taps.isOn = true
            compare(toggle.checked, true)
        }

        function test_pickerReportsEveryChoice() {
            mouseClick(findChild(size, "segment_1080"))
            mouseClick(findChild(size, "segment_2160"))
            compare(size.reported, [1080, 2160])
            compare(size.current, 1080, "the owner decides what shows")
        }
    }
}
