import QtQuick
import QtTest
import Glyphory.Studio

Item {
    id: root
    width: 1000
    height: 90

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }
    FloatingTopRow {
        id: row
        width: root.width
        leftContent: SegmentedCapsule {
            id: tabs
            items: [
                { value: "session", title: "Session", iconName: "media-record-symbolic" },
                { value: "lessons", title: "Lessons", iconName: "view-grid-symbolic" },
                { value: "preview", title: "Lesson", iconName: "image-x-generic-symbolic" },
            ]
            selection: "lessons"
        }
        centreContent: FloatingTitlePill {
            id: title
            title: "Lessons"
            Chip { text: "Recording"; iconName: "media-record-symbolic"; tint: Theme.red }
            Chip { text: "12"; tint: Theme.muted }
        }
        rightContent: Row {
            spacing: 12
            FloatingCircleButton { text: "Refresh"; help: "Refresh lessons"; iconName: "view-refresh-symbolic" }
            FloatingCircleButton { text: "More"; help: "App options and debug tools"; iconName: "view-more-symbolic" }
        }
    }
    SignalSpy { id: activated; target: tabs; signalName: "activated" }

    TestCase {
        name: "TopRow"
        when: windowShown

        function test_tabsAndCentring() {
            const lessons = findChild(tabs, "segment_lessons")
            const session = findChild(tabs, "segment_session")
            verify(lessons.selected && !session.selected)
            // The centre stays centred whatever the sides measure; the edges keep 20 points.
            const centre = title.mapToItem(root, title.width / 2, 0)
            fuzzyCompare(centre.x, root.width / 2, 1)
            compare(tabs.mapToItem(root, 0, 0).x, 20)
            if (desk.shots.length > 0)
                grabImage(root).save(desk.shots + "/top-row.png")

            mouseClick(session)
            compare(tabs.selection, "session")
            // The selected item still writes its value when pressed again.
            mouseClick(session)
            compare(activated.count, 2)
            // A selection matching no item highlights none.
            tabs.selection = "elsewhere"
            verify(!findChild(tabs, "segment_session").selected && !findChild(tabs, "segment_lessons").selected)
        }
    }
}
