import QtQuick
import QtTest
import Glyphory.Studio

Item {
    id: root
    width: 600
    height: 400

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }
    FloatingTitlePill { id: brandPill; x: 20; y: 20; brand: true; title: "ignored" }
    FloatingTitlePill { id: titlePill; x: 20; y: 80; title: "Lessons"; Chip { text: "2" } }
    Card { id: paperCard; x: 20; y: 140; width: 260; height: 120; padding: 24; clipped: true }
    Card { id: plainCard; x: 300; y: 140; width: 260; height: 120; clipped: false }

    TestCase {
        name: "Brand"
        when: windowShown

        function test_brandPillShowsTheWordmarkOnly() {
            const mark = findChild(brandPill, "wordmark")
            verify(mark.visible)
            compare(findChild(brandPill, "title").visible, false)
            compare(mark.Accessible.name, "Quillivant!")
            wait(50)
            const image = grabImage(brandPill)
            // Some pixel of the pill is the mark's lime at 0.69 over the surface.
            let lime = 0
            for (let x = 0; x < image.width; ++x)
                for (let y = 0; y < image.height; ++y) {
                    const p = image.pixel(x, y)
                    if (p.g > 0.6 && p.r > 0.5 && p.b < 0.3)
                        ++lime
                }
            verify(lime > 10, lime)
            if (desk.shots.length > 0) {
                image.save(desk.shots + "/pill-brand.png")
                grabImage(titlePill).save(desk.shots + "/pill-title.png")
                grabImage(root).save(desk.shots + "/cards.png")
            }
        }

        function test_paperOnlyWhenClipped() {
            wait(50)
            // The margin line at x = 36, halfway down: pink in the paper card, plain surface in
            // the other; at the rounded corner's outside the paper card shows the background.
            const paper = grabImage(paperCard)
            const plain = grabImage(plainCard)
            const margin = paper.pixel(36, 60)
            verify(margin.r > margin.g + 0.05, margin)
            const none = plain.pixel(36, 60)
            verify(Math.abs(none.r - 28 / 255) < 0.03, none)
            const corner = paper.pixel(36, 0)
            verify(corner.r > 0.08, corner) // the margin reaches the top edge inside the rounding
            const outside = paper.pixel(1, 1)
            verify(Math.abs(outside.r - 11 / 255) < 0.03, outside)
        }
    }
}
