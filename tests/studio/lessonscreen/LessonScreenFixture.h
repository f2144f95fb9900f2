/*
 * Gives each test its own folder, clocks, activity list and export queue, so that lessons can be
 * edited and exported without touching the shared sample. A test usually calls copyLesson, then
 * makeScreen, which builds a model, loads it and hands it to the screen. After a change through
 * the look controller, settleQueue has to run before project reads the saved file. Models and
 * screens use the fixture's members and must be gone before it is.
 */
#pragma once
// A lesson screen over a real preview model loaded with a copy of the sample lesson (with a
// camera movie), a real activity list and export queue (ffmpeg's test pattern as the renderer),
// and a playback registry of its own.

#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/desktopexport/MacExportQueue.h"
#include "core/lesson/ProjectBundle.h"
#include "core/library/MacLessonLibrary.h"
#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "preview/engine/PreviewClock.h"
#include "preview/engine/VirtualClockPlayer.h"
#include "preview/look/PreviewSaveQueue.h"
#include "preview/model/LessonPreviewModel.h"
#include "preview/sound/PlaybackRegistry.h"
#include "studio/screens/lesson/FileSharing.h"
#include "studio/screens/lesson/LessonExportCard.h"
#include "studio/screens/lesson/LessonLookController.h"
#include "studio/screens/lesson/LessonScreen.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"
#include "tests/preview/PreviewLessons.h"
#include "tests/preview/PreviewWait.h"
#include "tests/render/macexport/FakeRendering.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace glyphory::test {

// Counts the starts and never reports a running proxy, so no proxy movie is made.
struct CountingProxy final : preview::PreviewProxyControl {
    void startProxy() override { ++starts; }
    void cancelProxy() override { }
    void pauseProxy() override { }
    void resumeProxy() override { }
    bool isProxyRunning() const override { return false; }
    int starts = 0;
};

// Nothing answers the share chooser here.
struct NoSharing final : studio::FileSharing {
    // Naming a connection only looks it up and opens none, so the sharing code gets a disconnected
    // bus.
    NoSharing()
        : FileSharing(QDBusConnection(QStringLiteral("none")))
    { }
};

class LessonScreenFixture : public ::testing::Test {
protected:
    // Runs once per suite. The sample is only a template that copyLesson copies, so tests do not
    // see each other's edits.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_sample = sampleLesson(s_dir->path() / "sample", true);
    }
    static void TearDownTestSuite() { delete s_dir; }

    LessonScreenFixture()
    {
        std::filesystem::create_directories(m_root);
        m_library = std::make_unique<MacLessonLibrary>(
            m_activity,
            [this] {
                return LibraryPlaces { { m_root }, m_dir / "Exports", {} };
            },
            MacLessonLibrary::Options {});
        MacExportQueue::Options qo;
        // The same folder the library is given as its exports place above; keep the two in step.
        qo.exportsFolder = [this] { return m_dir / "Exports"; };
        qo.scratchpad = [](const std::filesystem::path&, const std::filesystem::path&) {};
        m_queue = std::make_unique<MacExportQueue>(*m_library, m_activity, m_renderer,
            MacExportQueue::Environment { .defaults = m_defaults,
                .mounts = MountTable::system(),
                .clock = Clock::system(),
                .isMoving = [] { return false; } },
            qo);
    }

    // A fresh copy of the sample lesson in the lessons folder, after `edit` changed its project.
    std::filesystem::path copyLesson(const std::function<void(Project&)>& edit = {})
    {
        // Numbers start at 1 and keep several copies in one test apart. Unedited copies still
        // share the project id of the sample, so give one a new id through `edit` where lessons
        // must differ.
        auto bundle = m_root / ("Lesson-" + std::to_string(++m_copies) + ".glyphory");
        std::filesystem::copy(s_sample, bundle, std::filesystem::copy_options::recursive);
        if (edit)
            ProjectBundle(bundle).updateProject(edit);
        return bundle;
    }

    std::unique_ptr<preview::LessonPreviewModel> makeModel()
    {
        preview::PreviewCollaborators c;
        c.proxy = &m_proxy;
        // Stands in for real narration with a player on the fixture's clock, and counts the
        // requests. Its 9 matches the duration makeScreen gives the lesson.
        c.narration = [this](std::filesystem::path, bool, QString) -> QCoro::Task<preview::PreviewNarration> {
            ++m_narrations;
            co_return preview::PreviewNarration { std::make_shared<preview::VirtualClockPlayer>(m_clock, 9),
                9 };
        };
        c.clock = &m_clock;
        return std::make_unique<preview::LessonPreviewModel>(c);
    }

    // A failed ASSERT returns from this function only: the test is marked failed, but the caller
    // goes on with the model as it is.
    static void load(preview::LessonPreviewModel& model, const std::filesystem::path& bundle)
    {
        QCoro::waitFor(model.load(bundle, RenderOptions::Orientation::landscape, true));
        // Checked before the wait, so a failed load shows its message instead of a timeout.
        ASSERT_TRUE(model.loadError().isEmpty()) << model.loadError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !model.image().isNull() && !model.isApplying(); }));
    }

    // A screen over `bundle`, its model loaded when `loaded`.
    std::unique_ptr<studio::LessonScreen> makeScreen(const std::filesystem::path& bundle, bool loaded = true)
    {
        auto model = makeModel();
        if (loaded)
            load(*model, bundle);
        MacLesson lesson;
        try {
            // The id comes from the project, so the screen finds the activity rows of this lesson.
            // A bundle that cannot be read gets a random id, which still allows a screen over a
            // broken lesson.
            lesson.id = ProjectBundle(bundle).loadProject().id;
        } catch (const std::exception&) {
            lesson.id = Uuid::random();
        }
        lesson.url = bundle;
        lesson.duration = 9;
        return std::make_unique<studio::LessonScreen>(
            studio::LessonScreen::Collaborators { *m_queue, m_activity, m_desktop, m_sharing, m_registry },
            lesson, std::move(model));
    }

    // Waits for every queued change and save, and the frame they asked for.
    static void settleQueue(studio::LessonLookController& controller)
    {
        // The order matters: pending changes can queue saves, so they drain first, then the saves
        // finish, and last the frame. The engine may be null when no lesson is loaded.
        ASSERT_TRUE(waitUntil([&] { return controller.pending() == 0; }));
        preview::afterQueuedSaves().waitForFinished();
        auto& model = controller.model();
        ASSERT_TRUE(waitUntil(
            [&] { return !model.isApplying() && !(model.engine() && model.engine()->isRendering()); }));
        settle();
    }

    // Parses the file itself rather than going through ProjectBundle, so tests see what was really
    // written.
    static nlohmann::json project(const std::filesystem::path& bundle)
    {
        return nlohmann::json::parse(readFile(bundle / "project.json"));
    }

    static inline TempDir* s_dir = nullptr;
    static inline std::filesystem::path s_sample;
    // Declared first because the paths and settings below are built from it, and so destroyed
    // last.
    TempDir m_dir;
    std::filesystem::path m_root = m_dir / "Lessons";
    int m_copies = 0;
    int m_narrations = 0;
    CountingProxy m_proxy;
    preview::VirtualPreviewClock m_clock;
    QuietDesktop m_desktop;
    Defaults m_defaults { m_dir / "settings.ini" };
    test::ManualClock m_activityClock; // the activity list's timers stay still
    ExportCalibration m_calibration { { m_defaults, m_activityClock } };
    ExportActivityCenter m_activity { { m_calibration, m_activityClock }, quietActivityOptions(m_desktop) };
    // Shared with the queue, so a test can still steer the renderer after construction, as
    // ExportCardTest does with holdAt.
    std::shared_ptr<FakeRendering> m_renderer = std::make_shared<FakeRendering>();
    std::unique_ptr<MacLessonLibrary> m_library;
    // Declared after the library and activity list it is built on, so it is destroyed before them.
    std::unique_ptr<MacExportQueue> m_queue;
    NoSharing m_sharing;
    preview::PlaybackRegistry m_registry { [](const QString&) {} };
};

} // namespace glyphory::test
