import QtQuick
import QtTest
import Glyphory.Studio

Item {
    id: root
    width: 900
    height: 700

    function shot(testCase, item, name) {
        if (desk.shots.length > 0)
            testCase.grabImage(item).save(desk.shots + "/" + name + ".png")
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    ProgressRing { id: ring; x: 10; y: 10; size: 40; lineWidth: 6 }
    Chip { id: chip; x: 80; y: 10 }
    Column {
        id: pillBox
        y: 10
        ExportsPill { id: pill; summary: desk.summary; rows: desk.rows }
        x: 880 - width
    }

    TestCase {
        name: "ProgressRing"
        when: windowShown

        function test_labelAndShownShare_data() {
            return [
                { tag: "half", fraction: 0.5, shown: 0.5, label: "50 percent" },
                { tag: "almost", fraction: 0.999, shown: 0.999, label: "99 percent" },
                { tag: "zero", fraction: 0, shown: 0.02, label: "0 percent" },
                { tag: "over", fraction: 1.7, shown: 1, label: "170 percent" },
                { tag: "negative", fraction: -0.5, shown: 0.02, label: "-50 percent" },
                { tag: "nan", fraction: NaN, shown: 1, label: "100 percent" },
            ]
        }
        function test_labelAndShownShare(data) {
            ring.indeterminate = false
            ring.fraction = data.fraction
            fuzzyCompare(ring.shown, data.shown, 1e-9)
            compare(ring.Accessible.name, data.label)
        }

        function test_waitingSpinsAndRestartsFromZero() {
            ring.fraction = 0.3
            ring.indeterminate = true
            compare(ring.Accessible.name, "Waiting")
            const arc = findChild(ring, "arc")
            compare(arc.to, 0.25)
            tryVerify(() => arc.rotation > 0, 2000)
            ring.visible = false
            ring.visible = true
            verify(arc.rotation < 90, arc.rotation)
            ring.indeterminate = false
            compare(arc.rotation, -90)
        }

        function test_pixels() {
            ring.indeterminate = false
            ring.fraction = 0.25
            wait(400) // the fill animates over 0.3 s
            const image = grabImage(ring)
            // The arc runs from the top to the right: lime at the right edge's middle
            // (three o'clock), only the faint track at the left (nine o'clock).
            const right = image.pixel(37, 20)
            const left = image.pixel(3, 20)
            verify(right.g > 0.8 && right.b < 0.5, right)
            verify(left.g < 0.4, left)
            root.shot(this, ring, "ring-quarter")
        }
    }

    TestCase {
        name: "Chip"
        when: windowShown

        function test_textOnlyAndWithSymbol() {
            chip.reduceMotion = true
            chip.iconName = ""
            chip.text = "12"
            chip.tint = Theme.muted
            compare(findChild(chip, "symbol").visible, false)
            compare(findChild(chip, "label").text, "12")
            chip.iconName = "media-record-symbolic"
            chip.text = "Recording"
            chip.tint = Theme.red
            compare(findChild(chip, "symbol").visible, true)
            // With reduced motion the new text replaces the old at once.
            compare(findChild(chip, "label").text, "Recording")
            compare(findChild(chip, "label").opacity, 1)
            wait(50)
            const image = grabImage(chip)
            // The fill is the tint at 0.15 over the dark background: reddish, dark.
            const fill = image.pixel(4, chip.height / 2)
            verify(fill.r > fill.g && fill.r < 0.4, fill)
            root.shot(this, chip, "chip-recording")
        }

        function test_labelColourOnTints() {
            compare(Theme.foreground(Theme.lime), Theme.onAccent)
            compare(Theme.foreground(Theme.red), Qt.rgba(1, 1, 1, 1))
        }
    }

    TestCase {
        name: "ExportsPill"
        when: windowShown

        function init() {
            desk.reset()
            pill.reduceMotion = true
        }
        function summaryText() { return findChild(pill, "summary").text }
        function indicatorShown(name) { return findChild(pill, name).visible }

        function test_emptyListShowsNoPill() {
            compare(pill.visible, false)
        }

        function test_receivingThenExporting() {
            desk.receive("Lesson from iPad", 400, 1000)
            compare(pill.visible, true)
            verify(indicatorShown("ring"))
            compare(summaryText().indexOf("1 receiving · "), 0, summaryText())
            desk.queue("mac:a", "Backlight")
            compare(summaryText().indexOf("2 exporting · "), 0, summaryText())
            root.shot(this, pillBox, "pill-exporting")
        }

        function test_waitingRowsMakeTheRingIndeterminate() {
            desk.queue("mac:a", "Backlight")
            desk.queue("mac:b", "Rim light")
            compare(desk.summary.indeterminate, true)
            compare(findChild(pill, "ring").Accessible.name, "Waiting")
            desk.render("mac:a", 0.2)
            compare(desk.summary.indeterminate, false)
        }

        function test_allPaused() {
            desk.queue("mac:a", "Backlight")
            desk.queue("mac:b", "Rim light")
            desk.render("mac:a", 0.4)
            desk.pause("mac:a")
            desk.pause("mac:b")
            compare(summaryText(), "2 Paused")
            root.shot(this, pillBox, "pill-paused")
        }

        function test_failedThenReady() {
            desk.queue("mac:a", "Backlight")
            desk.queue("mac:b", "Rim light")
            desk.queue("mac:c", "Key light")
            desk.fail("mac:a", "The disk is full.")
            desk.finish("mac:b")
            desk.finish("mac:c")
            compare(summaryText(), "1 failed")
            verify(indicatorShown("failedSymbol"))
            verify(!indicatorShown("ring"))
            root.shot(this, pillBox, "pill-failed")
            desk.rows.dismiss("mac:a")
            compare(summaryText(), "2 ready")
            verify(indicatorShown("doneSymbol"))
            root.shot(this, pillBox, "pill-ready")
            const image = grabImage(pillBox)
            // The capsule's surface fill at its left end, under no symbol.
            const surface = image.pixel(4, 18)
            verify(Math.abs(surface.r - 28 / 255) < 0.05, surface)
        }

        function test_twoRowsDoneTogetherGiveOneCompletion() {
            desk.queue("mac:a", "Backlight")
            desk.finish("mac:a")
            compare(desk.completions(), 1)
            desk.queue("mac:b", "Rim light")
            desk.render("mac:b", 0.5)
            desk.finish("mac:b")
            compare(desk.completions(), 2)
            // A dismissal changes the done ids without adding one.
            desk.rows.dismiss("mac:a")
            compare(desk.completions(), 2)
        }

        function test_popoverListsRowsWithTheirActions() {
            pill.reduceMotion = true
            desk.receive("Lesson from iPad", 12300000, 45600000)
            desk.queue("mac:a", "Backlight")
            desk.render("mac:a", 0.42)
            desk.queue("mac:b", "Rim light")
            desk.pause("mac:b")
            desk.queue("mac:c", "Key light")
            desk.finish("mac:c")
            desk.queue("mac:d", "Fill light")
            desk.fail("mac:d", "Export drive not connected: /media/me/X")
            mouseClick(pill)
            const popover = findChild(pill, "popover")
            tryCompare(popover, "visible", true)
            const list = findChild(popover.contentItem, "rows")
            tryCompare(list, "count", 5)
            verify(findChild(popover.contentItem, "clearFinished").visible)
            wait(100)
            root.shot(this, root, "popover")
            mouseClick(pill)
            tryCompare(popover, "visible", false)
        }
    }
}
