import QtQuick
import QtTest
import Glyphory.Studio

Item {
    id: root
    width: 640
    height: 720

    Rectangle {
        anchors.fill: parent
        color: "#000000"
    }
    StorageSettingsView {
        id: sheet
        model: storageDesk.model
    }

    TestCase {
        name: "StorageSheet"
        when: windowShown

        function card(name) { return findChild(sheet, name) }
        function usageOf(name) { return findChild(card(name), "usage") }

        function test_a_foldersUsageAndTheOfferedMove() {
            tryVerify(() => usageOf("lessonsCard").text !== "Calculating…", 5000)
            tryVerify(() => usageOf("exportsCard").text !== "Calculating…", 5000)
            // The unfinished move's destination is offered, on a drive that is gone: red.
            compare(usageOf("lessonsCard").text, "Drive not connected")
            compare(String(usageOf("lessonsCard").color), String(Theme.red))
            compare(usageOf("exportsCard").text, "0 bytes used · 310.50 GB free on drive")
            compare(String(usageOf("exportsCard").color), String(Theme.muted))
            verify(findChild(sheet, "movePart").visible)
            verify(findChild(sheet, "move").enabled)
            storageDesk.setRecording(true)
            verify(!findChild(sheet, "move").enabled)
            storageDesk.setRecording(false)
            if (desk.shots.length > 0)
                grabImage(sheet).save(desk.shots + "/storage-sheet.png")
        }

        function test_b_movingShowsProgressAndLocksTheSheet() {
            storageDesk.moving(true, 3, 12)
            verify(findChild(sheet, "progress").visible)
            verify(!findChild(sheet, "done").enabled)
            verify(!findChild(sheet, "move").enabled)
            storageDesk.setError("Lesson drive not connected: /media/nobody/Studio Drive/Lessons")
            verify(findChild(sheet, "error").visible)
            if (desk.shots.length > 0)
                grabImage(sheet).save(desk.shots + "/storage-moving.png")
            storageDesk.moving(false, 0, 0)
            storageDesk.setError("")
            verify(findChild(sheet, "done").enabled)
            verify(!findChild(sheet, "progress").visible)
        }
    }
}
