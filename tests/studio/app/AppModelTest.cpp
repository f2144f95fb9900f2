// The app model and the main window's root model over real desktop services (an in-memory link,
// a fake mount table, temporary folders): the construction order's results, the tab's side
// effects on the session and the camera preview, the title pill's texts and chips, the lesson the
// third tab previews, the players paused on leaving it, the drive banner, and the quit's view of
// the session.

#include "studio/app/AppModel.h"
#include "studio/app/SessionQuitDeferral.h"
#include "studio/capture/CameraRecorder.h"
#include "studio/capture/CaptureDevices.h"
#include "studio/screens/root/RootModel.h"

#include "core/desktop/DesktopServices.h"
#include "core/library/MacLesson.h"
#include "core/link/crypto/LinkFileStore.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "core/support/SessionClock.h"
#include "preview/sound/PlaybackRegistry.h"
#include "testing/InMemoryTransport.h"
#include "testing/QuietDesktop.h"
#include "tests/studio/capture/CaptureFakes.h"
#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QPromise>
#include <gtest/gtest.h>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

// How often a signal was emitted since the counter was made.
struct Count {
    template<class Sender, class Signal> Count(Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, [this] { ++n; });
    }
    int count() const { return n; }
    int n = 0;
};

// Runs the event loop until the condition holds or 20 seconds have passed. The looping matters:
// work finished on another thread is often delivered as a queued event, and a plain sleep would
// never let it in. The condition is asked once more at the end, so one that came true during the
// last round still counts.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A device list that counts its rediscoveries.
class CountingDevices final : public CaptureDeviceSource {
public:
    // Counts here and not in cameras(), so that one refresh of the list, which asks for both
    // kinds, counts as one lookup.
    std::vector<CaptureDevice> microphones() const override
    {
        ++lookups;
        return {};
    }
    std::vector<CaptureDevice> cameras() const override { return { CaptureDevice { "cam", "Desk camera" } }; }
    std::optional<CaptureDevice> defaultMicrophone() const override { return std::nullopt; }
    std::optional<CaptureDevice> defaultCamera() const override { return cameras().front(); }
    // Mutable because the lookups are const calls.
    mutable int lookups = 0;
};

// The application's world: lessons on a drive mounted at <tmp>/Drive, an in-memory link.
struct World {
    // The members are initialised in the order they are declared, and the later ones use the
    // earlier: drive needs dir, lessons needs drive, and the settings and keys live in dir. Keep
    // that order when adding one.
    TempDir dir;
    fs::path drive = dir / "Drive";
    fs::path lessons = drive / "Lessons";
    Defaults defaults { dir / "settings.ini" };
    LinkFileStore keys { dir / "keys" };
    // The lessons folder has a mount entry and a device of its own, apart from the root, so a test
    // can take the drive away and leave the rest of the system in place.
    FakeMountTable mounts { { MountEntry { "/", "ext4", "8:1", "/dev/sda1" },
        MountEntry { (dir / "Drive").string(), "ext4", "8:17", "/dev/sdb1" } } };
    QuietDesktop desktop;
    // Stays empty until make(), as do the devices, the app and the root, so that a test can write
    // lessons and settings before anything reads them.
    std::unique_ptr<DesktopServices> services;
    FakeAuthorization authorization;
    CountingDevices deviceSource;
    std::unique_ptr<CaptureDevices> devices;
    CallLog cameraLog;
    AbandonedRecordingRecovery recovery { [this] { return lessons; } };
    std::vector<QString> aliveLines;
    preview::PlaybackRegistry playback { [this](const QString& line) { aliveLines.push_back(line); } };
    std::unique_ptr<AppModel> app;
    std::unique_ptr<RootModel> root;

    World()
    {
        // The folder has to exist and its drive be mounted before it is remembered below; the
        // settings are complete by the time make() builds the services.
        fs::create_directories(lessons);
        defaults.setMacLessonsFolder(lessons.string());
        MacStoragePaths::rememberFolder(lessons, defaults, mounts);
    }

    // Builds from the bottom up: the services and devices first, then the app that refers to them,
    // then the root that refers to the app and to the services' library and storage.
    void make()
    {
        services = std::make_unique<DesktopServices>(DesktopServices::Parts {
            .defaults = defaults,
            .keys = keys,
            .mounts = mounts,
            .clock = Clock::system(),
            .outputs = { desktop, desktop, desktop },
            .transports = { InMemoryTransport::makePair().first },
            .deviceName = "desk",
            .rendering = {},
        });
        devices = std::make_unique<CaptureDevices>(deviceSource, authorization, defaults);
        app = std::make_unique<AppModel>(AppModel::Parts {
            .desktop = *services,
            .authorization = authorization,
            .devices = devices.get(),
            .recovery = recovery,
            .marker = RecoveryMarker(dir / "marker" / "active-session.json"),
            .recorders = { .audio = {},
                .camera =
                    [this] {
                        // Each call builds a new recorder, but all of them write to the one
                        // cameraLog, so its counts add up over restarts of the preview.
                        return std::make_unique<CameraRecorder>(std::make_unique<FakeFrameSource>(cameraLog),
                            std::make_unique<FakeMovieOutput>(cameraLog), authorization);
                    } },
        });
        root = std::make_unique<RootModel>(RootModel::Collaborators { .app = *app,
            .library = services->library(),
            .storage = services->storage(),
            .playback = playback });
    }

    // Takes things down in the reverse order of make(), since the root holds a reference to the
    // app and the app one to the services. The check is for a World on which make() was not
    // called.
    ~World()
    {
        root.reset();
        app.reset();
        if (services)
            services->stop();
    }

    // Can be used after make() only, because it goes through the app.
    SessionController& session() { return *app->session(); }
    // Writes a lesson into the library folder and returns the path of its bundle. The edit gets
    // the project and can change it, for example to set or clear the title.
    fs::path lesson(const std::string& name, const std::function<void(Project&)>& edit = {})
    {
        return writeLibraryLesson(lessons, name, Uuid::random(), 12, edit);
    }
};

TEST(AppModel, StartsOnLessonsWithTheSessionWiredAndTheServicesStarted)
{
    World world;
    world.lesson("First");
    world.make();
    EXPECT_EQ(world.app->tab(), AppModel::Tab::lessons);
    EXPECT_FALSE(world.session().sessionTabVisible());
    EXPECT_EQ(world.deviceSource.lookups, 0) << "no device refresh during construction";
    EXPECT_TRUE(world.cameraLog.calls().empty()) << "no camera preview during construction";
    // Started last: the first library scan runs and finds the lesson.
    ASSERT_TRUE(waitUntil([&] { return world.services->library().completedScans() > 0; }));
    // The lesson was written before make(), so the very first scan has to report it.
    EXPECT_EQ(world.services->library().lessons().size(), 1u);
    // The desktop's busy check includes the live session's recording.
    world.session().setRecording(true);
    EXPECT_TRUE(world.services->isBusy());
    world.session().setRecording(false);
    EXPECT_FALSE(world.services->isBusy());
}

TEST(AppModel, EveryTabWriteRunsTheSideEffectsButOnlyAChangeNotifies)
{
    World world;
    world.make();
    // The preview needs a chosen camera, and this is the one CountingDevices offers.
    world.devices->setSelectedCameraID(std::string("cam"));
    Count tabChanged(world.app.get(), &AppModel::tabChanged);

    world.app->setTab(AppModel::Tab::lessons); // the value it has
    // No notice and no lookup: the effects do run for this write, but for the lessons tab they
    // amount to switching off what is already off.
    EXPECT_EQ(tabChanged.count(), 0);
    EXPECT_FALSE(world.session().sessionTabVisible());
    EXPECT_EQ(world.deviceSource.lookups, 0);

    world.app->setTab(AppModel::Tab::session);
    EXPECT_EQ(tabChanged.count(), 1);
    EXPECT_TRUE(world.session().sessionTabVisible());
    EXPECT_EQ(world.deviceSource.lookups, 1);
    EXPECT_TRUE(world.devices->isObserving()) << "device changes are watched while the tab shows";
    world.session().refreshCameraPreview(); // as the Session screen does
    // The camera works on its own thread.
    EXPECT_TRUE(waitUntil([&] { return world.cameraLog.count("source start") == 1; }));

    // Choosing the same tab again is how a device plugged in meanwhile gets noticed, so the
    // effects must not sit behind the check for a change.
    world.app->setTab(AppModel::Tab::session); // again: no notice, the devices are looked at again
    EXPECT_EQ(tabChanged.count(), 1);
    EXPECT_EQ(world.deviceSource.lookups, 2);

    world.app->setTab(AppModel::Tab::lessons);
    EXPECT_EQ(tabChanged.count(), 2);
    EXPECT_FALSE(world.session().sessionTabVisible());
    EXPECT_FALSE(world.devices->isObserving());
    EXPECT_TRUE(waitUntil([&] { return world.cameraLog.count("source stop") == 1; }))
        << "leaving the tab stops the preview";

    // While recording, the preview and the watchers stay when the tab goes.
    world.app->setTab(AppModel::Tab::session);
    world.session().refreshCameraPreview();
    EXPECT_TRUE(waitUntil([&] { return world.cameraLog.count("source start") == 2; }));
    world.session().setRecording(true);
    world.app->setTab(AppModel::Tab::preview);
    EXPECT_TRUE(world.devices->isObserving());
    world.session().refreshCameraPreview(); // a round trip through the camera's thread
    QCoreApplication::processEvents();
    // Still the one stop from leaving the tab earlier. Without the recording, this second leave
    // would have made it two.
    EXPECT_EQ(world.cameraLog.count("source stop"), 1);
    world.session().setRecording(false);
}

TEST(RootModel, TitleAndChipsFollowTheTabAndTheOpenLesson)
{
    World world;
    // Three kinds of title that must stay apart: a written one, an empty one and none at all.
    const auto titled = world.lesson("Titled", [](Project& p) { p.title = "Backlight at dusk"; });
    const auto empty = world.lesson("Empty", [](Project& p) { p.title = ""; });
    const auto untitled = world.lesson("Untitled", [](Project& p) { p.title = std::nullopt; });
    world.make();
    RootModel& root = *world.root;
    ASSERT_TRUE(waitUntil([&] { return world.services->library().lessons().size() == 3; }));

    EXPECT_EQ(root.windowTitle().toStdString(), "Lessons");
    EXPECT_FALSE(root.brandTitle());
    EXPECT_EQ(root.lessonCountChip().toStdString(), "3");
    EXPECT_TRUE(root.showsRefresh());
    EXPECT_FALSE(root.recordingChip());

    world.app->setTab(AppModel::Tab::session);
    EXPECT_EQ(root.windowTitle().toStdString(), "Quillivant!");
    EXPECT_TRUE(root.brandTitle());
    EXPECT_EQ(root.lessonCountChip().toStdString(), "") << "the count is a Lessons-tab chip";
    EXPECT_FALSE(root.showsRefresh());

    struct Case {
        fs::path bundle;
        std::string title;
    };
    // The creation date is read back from the bundle, so the expected text is made from the same
    // stored value that the title uses.
    const Project untitledProject = ProjectBundle(untitled).loadContents().project;
    // An empty title is shown as it is; only a missing one is replaced by the date. Treating both
    // alike would break the second case.
    for (const Case& c : { Case { titled, "Backlight at dusk" }, Case { empty, "" },
             Case { untitled, lessonDateText(untitledProject.createdAt) } }) {
        world.session().openLesson(c.bundle);
        ASSERT_FALSE(world.session().lastError()) << *world.session().lastError();
        EXPECT_EQ(root.windowTitle().toStdString(), c.title) << c.bundle;
        EXPECT_FALSE(root.brandTitle());
    }
    // The lessons tab keeps its own title with a lesson open.
    world.app->setTab(AppModel::Tab::lessons);
    EXPECT_EQ(root.windowTitle().toStdString(), "Lessons");

    Count changed(&root, &RootModel::changed);
    world.session().setRecording(true);
    EXPECT_TRUE(root.recordingChip());
    // At least one notice, because one change of the session may reach the root by more than one
    // signal.
    EXPECT_GE(changed.count(), 1);
    world.session().setRecording(false);
}

TEST(RootModel, TheThirdTabPreviewsTheOpenLibraryLessonExceptWhileRecording)
{
    World world;
    const auto listed = world.lesson("Listed");
    world.make();
    RootModel& root = *world.root;
    // The root looks the open lesson up in the library's list, so the scan has to have found it
    // before the checks mean anything.
    ASSERT_TRUE(waitUntil([&] { return world.services->library().lessons().size() == 1; }));
    EXPECT_EQ(root.openLibraryLesson(), nullptr) << "no lesson open";

    world.session().openLesson(listed);
    // An assertion, since the path compared next is that of this lesson.
    ASSERT_NE(root.openLibraryLesson(), nullptr);
    EXPECT_EQ(
        root.openLibraryLessonPath().toStdString(), world.services->library().lessons()[0].url.string());

    world.session().setRecording(true);
    EXPECT_EQ(root.openLibraryLesson(), nullptr) << "the live preview while recording";
    world.session().setRecording(false);
    EXPECT_NE(root.openLibraryLesson(), nullptr);

    // A lesson outside the library: the live preview.
    TempDir elsewhere;
    // The lesson opens without an error but is not in the library's list, which is what decides
    // here, not whether a lesson is open.
    world.session().openLesson(writeLibraryLesson(elsewhere.path(), "Loose", Uuid::random(), 3));
    ASSERT_FALSE(world.session().lastError());
    EXPECT_EQ(root.openLibraryLesson(), nullptr);
}

TEST(RootModel, LeavingTheLessonTabPausesEveryPlayerAndEnteringItOnlyPrunes)
{
    World world;
    world.make();
    // Makes a player the active one, so that a pause would be seen as a change of owner.
    world.playback.activate(QStringLiteral("lesson-screen"));
    // Drops whatever the activation logged, so the single line counted below comes from the change
    // of tab.
    world.aliveLines.clear();

    world.app->setTab(AppModel::Tab::preview);
    EXPECT_EQ(world.playback.activeOwner(), QStringLiteral("lesson-screen")) << "entering pauses nobody";
    EXPECT_EQ(world.aliveLines.size(), 1u) << "entering prunes (and logs the players alive)";

    world.app->setTab(AppModel::Tab::session);
    EXPECT_EQ(world.playback.activeOwner(), std::nullopt) << "leaving clears the active owner";

    // Writing the tab it already has is no change: nothing reaches the registry.
    world.playback.activate(QStringLiteral("lesson-screen"));
    world.app->setTab(AppModel::Tab::session);
    EXPECT_EQ(world.playback.activeOwner(), QStringLiteral("lesson-screen"));
}

TEST(RootModel, TheBannerFollowsTheLessonsDriveAndEachChangeRescansOnce)
{
    World world;
    world.make();
    RootModel& root = *world.root;
    // Showing the window starts the watch on the drive; hiding it ends the watch.
    root.windowShown();
    EXPECT_TRUE(root.watching());
    EXPECT_FALSE(root.bannerShown());
    // Made after the window is shown, so that a scan asked for at the start does not count.
    Count rescans(&world.services->storage(), &MacStorage::libraryScanRequested);

    world.mounts.unmount(world.drive.string());
    // Called directly, so the test does not have to wait for the watcher to notice the change.
    root.checkDrive();
    EXPECT_TRUE(root.bannerShown());
    EXPECT_EQ(root.bannerText().toStdString(), "Lesson drive not connected: " + world.lessons.string());
    root.checkDrive(); // unchanged: no second rescan
    EXPECT_EQ(rescans.count(), 1);

    // The same device and mount point as before, so this is the old drive coming back and not
    // another one in its place.
    world.mounts.mount(MountEntry { world.drive.string(), "ext4", "8:17", "/dev/sdb1" });
    root.checkDrive();
    EXPECT_FALSE(root.bannerShown());
    // One rescan for the drive going and one for its return; the repeated check in between added
    // none.
    EXPECT_EQ(rescans.count(), 2);

    root.windowHidden();
    EXPECT_FALSE(root.watching());
}

TEST(RootModel, EachShowRunsTheLaunchTaskAndAMoveDisablesTheScreens)
{
    World world;
    world.make();
    RootModel& root = *world.root;
    PermissionsManager& permissions = *world.app->permissions();
    EXPECT_EQ(permissions.screenRecording(), PermissionsManager::Status::notDetermined);
    // The fake's answer changes here, but the permissions model takes it over when the window is
    // shown, as the next two lines prove.
    world.authorization.screen = true;
    root.windowShown();
    EXPECT_EQ(permissions.screenRecording(), PermissionsManager::Status::granted);
    root.windowHidden();
    world.authorization.screen = false;
    root.windowShown(); // shown again: the permissions are read again
    // Only "no longer granted" is asked for, since whether a refusal reads as denied or as not yet
    // determined is not the point here.
    EXPECT_NE(permissions.screenRecording(), PermissionsManager::Status::granted);

    EXPECT_TRUE(root.screensEnabled());
    // A move of the lessons folder locks the screens for as long as it lasts, and they come back
    // without any further call.
    world.services->storage().setMoving(true);
    EXPECT_FALSE(root.screensEnabled());
    world.services->storage().setMoving(false);
    EXPECT_TRUE(root.screensEnabled());
}

TEST(SessionQuitDeferral, IdleUnlessRecordingOrStoppingAndTheStopsAnswerIsTheQuits)
{
    World world;
    world.make();
    SessionController& session = world.session();
    // Looks at the session each time it is asked, so one deferral made early follows the changes
    // below.
    SessionQuitDeferral deferral(session);
    EXPECT_TRUE(deferral.isIdle());
    session.setRecording(true);
    EXPECT_FALSE(deferral.isIdle());
    session.setRecording(false);
    // Stopping counts as busy on its own: the recording flag is already down, but the files may
    // still be on their way to the disk, and a quit now would lose them.
    session.setStopping(true);
    EXPECT_FALSE(deferral.isIdle());
    session.setStopping(false);

    // Nothing records: the stop answers nothing, so nothing was saved for the quit.
    EXPECT_FALSE(QCoro::waitFor(deferral.stopForQuit()));
}

} // namespace
} // namespace glyphory::test
