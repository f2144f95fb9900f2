// The desktop's export queue and the tablet's export service run the one segmented render: the
// same pause, resume, cancel and failure end the same way on both, and the rows of one lesson
// read the same estimate at the lesson's own frame rate.

#include "ServiceHarness.h"

#include "core/activity/ExportCalibration.h"
#include "core/desktopexport/MacExportQueue.h"
#include "core/library/MacLessonLibrary.h"
#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "testing/ManualClock.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {
using namespace test;
namespace fs = std::filesystem;

// One export of the lesson, on one of the two queues.
class Side {
public:
    virtual ~Side() = default;
    virtual void start() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void cancel() = 0;
    virtual bool ended() const = 0;
    virtual std::string rowID() const = 0;
    // The placed movie's content.
    virtual std::string movie() const = 0;
};

// Builds its own library and queue on the harness's folders, renderer, timers and activity, so
// both sides share all that the tests look at. The lambdas keep the harness by reference, so the
// harness must outlive this object; the tests declare it first.
class DesktopSide final : public Side {
public:
    DesktopSide(ServiceHarness& h, fs::path bundle)
        : m_bundle(std::move(bundle))
    {
        MacLessonLibrary::Options lo;
        lo.scanSpacing = std::chrono::milliseconds(1);
        m_library = std::make_unique<MacLessonLibrary>(
            *h.activity,
            [&h] {
                return LibraryPlaces { { h.lessons }, h.exports, {} };
            },
            lo);
        m_library->requestScan();
        // Both conditions are needed: "not scanning" alone could hold before the first scan has
        // begun, and a completed count alone could hold while another scan runs. Waiting here
        // means the queue is built on a library that has already looked through the lessons
        // folder.
        EXPECT_TRUE(h.runUntil([&] { return m_library->completedScans() > 0 && !m_library->scanning(); }));
        MacExportQueue::Options qo;
        qo.exportsFolder = [&h] { return h.exports; };
        qo.reveal = [](const fs::path&) {};
        m_queue = std::make_unique<MacExportQueue>(*m_library, *h.activity, h.renderer,
            MacExportQueue::Environment { .defaults = h.defaults,
                .mounts = MountTable::system(),
                .clock = h.timers,
                .isMoving = [] { return false; } },
            qo);
    }
    void start() override { m_queue->exportLesson(m_bundle, { .outputHeight = 720 }); }
    void pause() override { m_queue->pauseExport(m_bundle); }
    void resume() override { m_queue->resumeExport(m_bundle); }
    void cancel() override { m_queue->cancelExport(m_bundle); }
    // Looks the job up with at(), so start() must have given the queue a job for this bundle
    // first.
    bool ended() const override { return !m_queue->jobs().at(m_bundle).isUnfinished(); }
    std::string rowID() const override { return MacExportQueue::activityID(m_bundle); }
    std::string movie() const override
    {
        // std::get throws unless the job finished, so this is for placed exports; the test asks
        // for the movie only in a case without a failure.
        return readFile(std::get<MacExportFinished>(m_queue->jobs().at(m_bundle).value).url);
    }
    const MacExportJobState& state() const { return m_queue->jobs().at(m_bundle); }

private:
    fs::path m_bundle;
    std::unique_ptr<MacLessonLibrary> m_library;
    // Declared after the library it is given, so it is destroyed before it.
    std::unique_ptr<MacExportQueue> m_queue;
};

// Drives the harness's own service and owns nothing, so it can be made and dropped around a
// running harness.
class TabletSide final : public Side {
public:
    TabletSide(ServiceHarness& h, Uuid id)
        : m_h(h)
        , m_id(id)
    { }
    void start() override
    {
        // Taken before the request is handed over, so jobs that ended earlier don't count: with 2
        // ended already, ended() turns true at 3.
        m_ended = m_h.ended;
        m_h.service->handle(ServiceHarness::request(m_id));
    }
    void pause() override { m_h.service->pause(m_id); }
    void resume() override { m_h.service->resume(m_id); }
    void cancel() override { m_h.service->cancel(m_id); }
    // Counts the end of whichever job the service ran, not of this lesson's in particular, so it
    // holds only while no other request is under way.
    bool ended() const override { return m_h.ended > m_ended; }
    std::string rowID() const override { return MacExportService::activityID(m_id); }
    // The file name is fixed, so the lesson must have been written as "Lesson".
    std::string movie() const override { return readFile(m_h.exports / "Lesson.mp4"); }

private:
    ServiceHarness& m_h;
    Uuid m_id;
    int m_ended = 0;
};

// The desktop finds a lesson by its bundle and the tablet by its id, so the caller passes both and
// each side takes its own.
std::unique_ptr<Side> sideOf(bool desktop, ServiceHarness& h, const fs::path& bundle, const Uuid& id)
{
    if (desktop)
        return std::make_unique<DesktopSide>(h, bundle);
    return std::make_unique<TabletSide>(h, id);
}

// Lists the entries whose names start with ".mac-". A folder that can't be opened, such as one
// never made, gives an empty list instead of an exception, so a job that left no folder passes as
// well.
std::vector<std::string> workFolders(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(folder, ignored)) {
        if (e.path().filename().string().rfind(".mac-", 0) == 0)
            names.push_back(e.path().filename().string());
    }
    return names;
}

TEST(BothExportQueues, PauseResumeCancelAndFailureEndAlikeOnTheOneRender)
{
    enum class Step { pause, resume, cancel };
    const struct {
        const char* name;
        long long frames; // of the lesson, as the renderer measures it
        std::vector<Step> steps; // taken while the render holds at frame 30, in order
        std::optional<std::string> failure; // the row's; none: placed
        // What the fake renderer writes: one "from-to;" for each piece. A render of 90 frames cut
        // at 30 and resumed reads "0-30;30-90;".
        std::string movie;
    } cases[] = {
        { "paused mid-piece and resumed", 90, { Step::pause, Step::resume }, std::nullopt, "0-30;30-90;" },
        { "cancelled while rendering", 90, { Step::cancel }, "Cancelled", "" },
        { "cancelled while paused between pieces", 90, { Step::pause, Step::cancel }, "Cancelled", "" },
        { "renderer measures no frame", 0, {}, "stitch: no parts", "" },
    };
    for (const bool desktop : { true, false }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(desktop ? "desktop: " : "tablet: ") + c.name);
            ServiceHarness h;
            const Uuid id = Uuid::random();
            const fs::path bundle = h.writeLesson(id, 3, "Lesson");
            h.renderer->frames = c.frames;
            // A case without steps must run through by itself, so -1 sets no hold. The others stop
            // at frame 30, which makes the place of the cut the same in every run.
            h.renderer->holdAt = c.steps.empty() ? -1 : 30;
            auto side = sideOf(desktop, h, bundle, id);
            side->start();
            if (!c.steps.empty()) {
                // Without this wait a pause or cancel could reach the job before its render began,
                // and neither the pieces nor the render count would be fixed.
                ASSERT_TRUE(h.runUntil([&] { return h.renderer->held.load(); }));
            }
            for (const Step step : c.steps) {
                if (step == Step::pause) {
                    side->pause();
                    // Cut: the piece ends, its part is trimmed, the run holds before the next.
                    ASSERT_TRUE(h.runUntil([&] { return !h.renderer->held && !h.renderer->trims.empty(); }));
                } else if (step == Step::resume) {
                    side->resume();
                } else {
                    side->cancel();
                }
            }
            ASSERT_TRUE(h.runUntil([&] { return side->ended(); }));
            const auto row = h.activity->activity(side->rowID());
            ASSERT_TRUE(row);
            if (c.failure) {
                // Compares the text along with the kind of stage, so both queues must word the
                // failure alike.
                EXPECT_EQ(row->stage, ExportActivity::Stage(ExportActivity::Failed { *c.failure }));
            } else {
                EXPECT_TRUE(std::holds_alternative<ExportActivity::Done>(row->stage));
                EXPECT_EQ(side->movie(), c.movie);
            }
            // Counts pieces, not exports. No frames means the renderer is never started; pause and
            // resume gives 0-30 and then 30-90, so 2; a cancel leaves 1, also after a pause,
            // because the second piece never starts.
            const int renders = c.frames == 0                          ? 0
                : c.steps == std::vector { Step::pause, Step::resume } ? 2
                                                                       : 1;
            EXPECT_EQ(h.renderer->renders, renders);
            // Gives clean-up that follows the job's end time to run before the folder is read.
            h.settle(0.5);
            EXPECT_EQ(workFolders(h.exports / id.toString()), std::vector<std::string> {})
                << "no work folder and no partial movie stay";
        }
    }
}

TEST(BothExportQueues, RowsOfOneLessonReadTheSameEstimateAtItsOwnFrameRate)
{
    ServiceHarness h;
    const Uuid id = Uuid::random();
    const fs::path bundle = h.writeLesson(id, 3, "Lesson");
    // 25 frames a second: a 30 fps guess would count 90 frames.
    h.renderer->fps = 25;
    // 75 frames at 25 a second are the lesson's 3 seconds.
    h.renderer->frames = 75;

    // The fraction expected at the held frame, about 0.533. The waits below allow 1e-9 less, as
    // the queues may reach it by other arithmetic.
    const double atHold = 40.0 / 75;
    h.renderer->holdAt = 40;
    DesktopSide desktop(h, bundle);
    desktop.start();
    // The estimate may still be missing while the job already runs, so this waits for both the
    // time left and the held frame. With the render standing there, the values read next belong to
    // one moment.
    ASSERT_TRUE(h.runUntil([&] {
        const auto* running = std::get_if<MacExportRunning>(&desktop.state().value);
        return running && running->eta && running->fraction >= atHold - 1e-9;
    }));
    const auto desktopRow = desktop.rowID();
    // Copies, because the desktop job is cancelled before the tablet's figures exist to compare
    // with.
    const ExportProgressEstimate desktopEstimate = h.activity->estimates().at(desktopRow);
    const double desktopEta = *std::get<MacExportRunning>(desktop.state().value).eta;
    const double desktopFraction = std::get<MacExportRunning>(desktop.state().value).fraction;
    EXPECT_DOUBLE_EQ(desktopEstimate.frames, 75);
    EXPECT_DOUBLE_EQ(desktopEta, *h.activity->timeLeft(desktopRow));
    desktop.cancel();
    // The tablet's export uses the same renderer and lesson, so the desktop's must be over before
    // it starts.
    ASSERT_TRUE(h.runUntil([&] { return desktop.ended(); }));

    h.renderer->holdAt = 40;
    TabletSide tablet(h, id);
    tablet.start();
    ASSERT_TRUE(h.runUntil([&] {
        return !h.link.progress.empty() && h.link.progress.back().etaSeconds
            && h.link.progress.back().fraction >= atHold - 1e-9;
    }));
    const auto tabletRow = tablet.rowID();
    const ExportProgressEstimate tabletEstimate = h.activity->estimates().at(tabletRow);
    EXPECT_DOUBLE_EQ(tabletEstimate.frames, 75);
    EXPECT_DOUBLE_EQ(tabletEstimate.durations[2], desktopEstimate.durations[2]) << "the same render estimate";
    const double tabletEta = *h.link.progress.back().etaSeconds;
    EXPECT_DOUBLE_EQ(tabletEta, *h.activity->timeLeft(tabletRow));
    // The tablet's row also counts the video's way back; the rest is the same time left.
    EXPECT_NEAR(tabletEta - tabletEstimate.durations[3], desktopEta, 1e-6);
    EXPECT_NEAR(h.link.progress.back().fraction, desktopFraction, 1e-9)
        << "the same overall fraction at the same frame";
    tablet.cancel();
    ASSERT_TRUE(h.runUntil([&] { return tablet.ended(); }));
}

} // namespace
} // namespace glyphory
