import QtQuick
import QtTest
import Glyphory.Studio

// The root view's wiring over stand-in models: tabs write the app model and follow it when
// someone else changes it, the title pill and its chips, Refresh only where offered, the banner,
// the screens locked during a move, the third tab's two screens, the "Open at login" switch that
// springs back with the failure's text, and the storage sheet from the More menu.
Item {
    id: root
    width: 1100
    height: 720

    QtObject {
        id: app
        property int tab: 1
        property QtObject session: QtObject {
            property bool hasProject: false
            property string bundlePath: ""
        }
    }
    QtObject {
        id: model
        property string windowTitle: app.tab === 1 ? "Lessons" : "Quillivant!"
        property bool brandTitle: windowTitle === "Quillivant!"
        property bool recordingChip: false
        property string lessonCountChip: app.tab === 1 ? "12" : ""
        property bool showsRefresh: app.tab === 1
        property bool bannerShown: false
        property string bannerText: "Lesson drive not connected: /media/me/Studio/Lessons"
        property bool screensEnabled: true
        property string openLibraryLesson: ""
        property int refreshes: 0
        function refreshLessons() { refreshes += 1 }
    }
    QtObject {
        id: login
        property bool isEnabled: false
        property string errorMessage: ""
        property bool fails: false
        function setEnabled(on) {
            if (fails)
                errorMessage = "Could not change Open at login: Permission denied"
            else
                isEnabled = on
        }
    }

    RootView {
        id: view
        anchors.fill: parent
        appModel: app
        rootModel: model
        storageModel: storageDesk.model
        exportsSummary: desk.summary
        exportRows: desk.rows
        loginItem: login
    }

    TestCase {
        name: "RootView"
        when: windowShown

        function item(name) { return findChild(view, name) }
        function tab(value) { return findChild(item("tabs"), "segment_" + value) }

        function init() {
            app.tab = 1
            model.bannerShown = false
            model.screensEnabled = true
            model.recordingChip = false
            model.openLibraryLesson = ""
            login.isEnabled = false
            login.errorMessage = ""
            login.fails = false
        }

        function test_lessonsTabWithItsChipAndRefresh() {
            compare(findChild(item("titlePill"), "title").text, "Lessons")
            verify(item("countChip").visible)
            compare(item("countChip").text, "12")
            verify(!item("recordingChip").visible)
            verify(item("refresh").visible)
            mouseClick(item("refresh"))
            compare(model.refreshes, 1)
            if (desk.shots.length > 0)
                grabImage(view).save(desk.shots + "/root-lessons.png")
        }

        function test_tabsWriteTheModelAndFollowIt() {
            mouseClick(tab(0))
            compare(app.tab, 0)
            verify(!item("refresh").visible, "Refresh is a Lessons-tab button")
            verify(findChild(item("titlePill"), "wordmark").visible, "the brand without a lesson")
            verify(!item("countChip").visible)
            // A screen moves the user to the third tab: the switcher follows even after a click.
            app.tab = 2
            verify(tab(2).selected && !tab(0).selected)
            compare(item("screens").currentIndex, 2)
            verify(item("livePreview").visible, "no library lesson open: the live preview")
            model.openLibraryLesson = "/lessons/Backlight.glyphory"
            verify(item("lessonScreen").visible)
        }

        function test_recordingChipBannerAndTheLockDuringAMove() {
            model.recordingChip = true
            verify(item("recordingChip").visible)
            compare(item("recordingChip").text, "Recording")
            verify(!item("driveBanner").visible)
            model.bannerShown = true
            verify(item("driveBanner").visible)
            compare(item("driveBanner").Accessible.name, model.bannerText)
            model.screensEnabled = false
            verify(!item("screens").enabled)
            verify(item("tabs").enabled && item("more").enabled, "the top row stays usable")
            if (desk.shots.length > 0)
                grabImage(view).save(desk.shots + "/root-banner.png")
        }

        function test_openAtLoginSpringsBackWithTheFailure() {
            const menu = item("moreMenu")
            mouseClick(item("more"))
            tryVerify(() => menu.opened)
            const toggle = menu.itemAt(2)
            compare(toggle.text, "Open at login")
            verify(!toggle.checked)
            mouseClick(toggle)
            verify(login.isEnabled)
            tryVerify(() => !menu.visible)
            mouseClick(item("more"))
            tryVerify(() => menu.opened)
            verify(menu.itemAt(2).checked, "the switch shows the state read back")

            login.fails = true
            mouseClick(menu.itemAt(2))
            verify(login.isEnabled, "the failed change left the login item on")
            mouseClick(item("more"))
            tryVerify(() => menu.opened)
            verify(menu.itemAt(2).checked, "and the switch sprang back")
            verify(item("loginError").visible)
            compare(item("loginError").contentItem.text, "Could not change Open at login: Permission denied")
            menu.close()
            tryVerify(() => !menu.visible)
        }

        function test_storageOpensTheSheet() {
            const menu = item("moreMenu")
            mouseClick(item("more"))
            tryVerify(() => menu.opened)
            compare(menu.itemAt(0).text, "Storage…")
            const generation = storageDesk.model.usageGeneration
            mouseClick(menu.itemAt(0))
            const sheet = item("storageSheet")
            tryVerify(() => sheet.opened)
            verify(storageDesk.model.usageGeneration > generation, "the usage is measured again")
            if (desk.shots.length > 0)
                grabImage(view).save(desk.shots + "/root-storage.png")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !sheet.visible)
        }
    }
}
