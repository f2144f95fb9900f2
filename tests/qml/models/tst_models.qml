import QtQuick
import QtTest

Item {
    id: root

    Repeater {
        id: activities
        model: activityModel
        delegate: Item {
            required property string rowId
            required property string title
            required property string stage
            required property real fraction
            required property real stageFraction
            required property string status
        }
    }

    Repeater {
        id: lessons
        model: lessonModel
        delegate: Item {
            required property string lessonId
            required property string title
            required property string durationText
            required property real duration
        }
    }

    Repeater {
        id: exportJobs
        model: exportJobModel
        delegate: Item {
            required property string name
            required property string stage
            required property real fraction
        }
    }

    TestCase {
        name: "ListModels"

        function rowWithId(id) {
            for (let i = 0; i < activities.count; ++i)
                if (activities.itemAt(i).rowId === id)
                    return activities.itemAt(i)
            return null
        }

        function test_activityRows() {
            compare(activities.count, 2)
            const render = rowWithId("mac:render")
            verify(render !== null)
            compare(render.title, "Rim light")
            compare(render.stage, "rendering")
            compare(render.stageFraction, 0.5)
            verify(render.fraction >= 0 && render.fraction <= 1, render.fraction)
            let upload = null
            for (let i = 0; i < activities.count; ++i)
                if (activities.itemAt(i).stage === "receiving")
                    upload = activities.itemAt(i)
            verify(upload !== null)
            compare(upload.stageFraction, 0.25)
        }

        function test_stageChangesReachTheDelegate() {
            desk.startSending(0.3)
            const render = rowWithId("mac:render")
            compare(render.stage, "sending")
            compare(render.stageFraction, 0.3)
        }

        function test_exportJobs() {
            compare(exportJobs.count, 2)
            const byName = {}
            for (let i = 0; i < exportJobs.count; ++i)
                byName[exportJobs.itemAt(i).name] = exportJobs.itemAt(i)
            // One lesson renders at a time; the other waits for it.
            tryCompare(byName["First"], "stage", "running", 20000)
            tryVerify(() => byName["First"].fraction > 0 && byName["First"].fraction < 1, 20000)
            compare(byName["Second"].stage, "queued")
            compare(byName["Second"].fraction, 0)
        }

        function test_libraryLessons() {
            compare(lessons.count, 2)
            const titles = [lessons.itemAt(0).title, lessons.itemAt(1).title].sort()
            compare(titles, ["Backlight", "Rim light"])
            for (let i = 0; i < lessons.count; ++i) {
                const lesson = lessons.itemAt(i)
                verify(lesson.lessonId.length === 36, lesson.lessonId)
                compare(lesson.durationText, lesson.duration === 65 ? "1:05" : "0:05")
            }
        }
    }
}
