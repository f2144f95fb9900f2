// The one segmented render both export queues run, end to end with a renderer that writes real
// movies (ffmpeg's test pattern) and the real trim and join: a pause cuts a piece that is
// trimmed and followed by the rest, a cancel ends at once, failures have a sentence.

#include "core/exportjob/SegmentedRenderJob.h"
#include "FakeRendering.h"
#include "core/support/Clock.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace glyphory {
namespace {
using namespace test;
namespace fs = std::filesystem;

// The pump's sleeps shortened to 10 ms, so a short test render reports several times.
class QuickTimers final : public Clock {
public:
    double uptime() const override { return Clock::system().uptime(); }
    Date wallNow() const override { return Clock::system().wallNow(); }
    // The asked delay is ignored, so a request for a whole second also fires after 10 ms, while
    // uptime() keeps telling real time.
    Scheduled schedule(double, std::function<void()> callback) const override
    {
        return Clock::system().schedule(0.01, std::move(callback));
    }
};

// Presentation times in seconds, in rising order. The sort matters because packets are stored in
// decoding order, which differs from display order when a movie has B-frames. The exit code is not
// looked at: no output gives an empty list, which fails the callers' count of 89.
std::vector<double> packetTimes(const fs::path& movie)
{
    const auto r = runProcess("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
            movie.string() });
    std::vector<double> times;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // std::stod throws on an empty string, so blank lines are passed over.
        if (!line.empty())
            times.push_back(std::stod(line));
    }
    std::sort(times.begin(), times.end());
    return times;
}

// One render of the job, run on the event loop; the test steers it meanwhile.
struct Running {
    std::shared_ptr<SegmentedRenderJob> job;
    std::vector<double> seen;
    std::optional<fs::path> movie;
    // Once done is true, exactly one of movie and error is set.
    std::optional<std::string> error;
    // Set last, after the result is in place, so whoever sees it true can read movie or error.
    bool done = false;
    std::optional<QCoro::Task<void>> task;

    Running(std::shared_ptr<SegmentedRenderJob> j, SegmentedRenderRequest request)
        : job(std::move(j))
    {
        // A QCoro task starts running as soon as it is called, up to its first real wait. Starting
        // it in the body, not in the initialiser list, means every member run() touches has been
        // built. The coroutine keeps this pointer, so a Running must stay where it was made.
        task.emplace(run(std::move(request)));
    }
    // The request is taken by value so that it lives in the coroutine's frame; a reference could
    // dangle after the first wait, when the constructor has returned.
    QCoro::Task<void> run(SegmentedRenderRequest request)
    {
        try {
            QCoro::Task<LessonTiming> measuring = job->measure(request.bundle, request.outputHeight);
            const LessonTiming timing = co_await std::move(measuring);
            QCoro::Task<fs::path> rendering
                = job->render(request, timing, [this](double f) { seen.push_back(f); });
            movie = co_await std::move(rendering);
        } catch (const std::exception& e) {
            // The exception is kept as text here, because the tests wait on done and never await
            // the task themselves.
            error = e.what();
        }
        // Reached after success and after failure alike; otherwise finish() would wait in vain for
        // a failed render.
        done = true;
    }
    bool finish()
    {
        return spinUntil([&] { return done; });
    }
};

TEST(SegmentedRenderJob, APauseCutsTheRenderAndTheResumeRendersTheRestIntoOneGaplessMovie)
{
    TempDir dir;
    QuickTimers timers;
    auto renderer = std::make_shared<FakeRendering>();
    // The fake stops at frame 30 and raises held, so the pause lands on a known frame and not on
    // whatever frame timing brings.
    renderer->holdAt = 30;
    auto job = std::make_shared<SegmentedRenderJob>(renderer, timers);
    Running run(job, { dir / "L.glyphory", dir / "work", 720 });
    ASSERT_TRUE(spinUntil([&] { return renderer->held.load(); }));
    EXPECT_TRUE(job->pause());
    EXPECT_FALSE(job->pause()) << "pausing a paused job changes nothing";
    // The cut piece becomes a part trimmed to its 30 frames; the loop then holds.
    ASSERT_TRUE(spinUntil([&] { return fs::exists(dir / "work" / "part-0.mp4") && !renderer->held; }));
    // Taken while the job is held, so the comparison after the end can show that reports went on
    // after the resume.
    const std::size_t seenWhilePaused = run.seen.size();
    EXPECT_TRUE(job->resume());
    ASSERT_TRUE(run.finish());
    // The message is evaluated only when the assertion fails, so the empty optional is not read on
    // success.
    ASSERT_FALSE(run.error) << *run.error;

    EXPECT_EQ(run.movie, dir / "work" / "lesson.mp4");
    // The pause splits the 89 frames into two requests: frames 0 to 29, then 30 to 88.
    ASSERT_EQ(renderer->requests.size(), 2u);
    EXPECT_EQ(renderer->requests[0].startFrame, 0);
    EXPECT_EQ(renderer->requests[1].startFrame, 30) << "the second render starts at the first missing frame";
    EXPECT_EQ(renderer->requests[1].outDir, dir / "work" / "segment-1");
    EXPECT_TRUE(std::is_sorted(run.seen.begin(), run.seen.end()))
        << "progress goes on from where the pause left it";
    ASSERT_GT(run.seen.size(), seenWhilePaused);
    // The last report must count at least the 30 frames of the first piece, about 0.337. It is not
    // required to reach 1.0.
    EXPECT_GE(run.seen.back(), 30.0 / 89);

    const auto times = packetTimes(*run.movie);
    // 30 trimmed frames and 59 from the resumed render. If the trim kept one frame too many, the
    // join would hold 90.
    ASSERT_EQ(times.size(), 89u) << "ceil(30 × 2.95) frames";
    for (std::size_t i = 1; i < times.size(); ++i)
        ASSERT_NEAR(times[i] - times[i - 1], 1.0 / 30, 0.002) << "gap before packet " << i;
}

// A render's producers lower their niceness and start threads of Qt's shared pool, which keep
// it; a piece run on one would start its encoder below its own producers.
TEST(SegmentedRenderJob, EveryPieceRendersAtTheMainThreadsNicenessWhateverTheSharedPoolHolds)
{
    // Linux keeps niceness per thread, hence gettid and not getpid. The lambda reports on
    // whichever thread calls it, so it serves this thread, the lowered one and the pool's.
    const auto niceness = [] { return ::getpriority(PRIO_PROCESS, id_t(::gettid())); };
    // The shared pool left holding one idle thread started by a lowered thread, as a render
    // leaves it (waiting for the pool also ends its idle threads).
    QThreadPool::globalInstance()->waitForDone();
    // The niceness of the pool's thread. With this thread at 0 it should be 5, because a new
    // thread inherits the value of the one that starts it.
    int pooled = 0;
    std::thread([&] {
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), niceness() + 5);
        // Waiting for the result here keeps the lowered thread alive until the pool's thread has
        // answered, and leaves pooled written before the join.
        pooled = QtConcurrent::run(niceness).result();
    }).join();
    // Linux caps niceness at 19, so from 19 the added 5 changes nothing and the two kinds of
    // thread could not be told apart.
    if (pooled == niceness())
        GTEST_SKIP() << "this process runs at the lowest priority already";
    ASSERT_GT(pooled, niceness());

    TempDir dir;
    auto renderer = std::make_shared<FakeRendering>();
    renderer->holdAt = 30;
    auto job = std::make_shared<SegmentedRenderJob>(renderer, Clock::system());
    Running run(job, { dir / "L.glyphory", dir / "work", 720 });
    ASSERT_TRUE(spinUntil([&] { return renderer->held.load(); }));
    job->pause();
    ASSERT_TRUE(spinUntil([&] { return fs::exists(dir / "work" / "part-0.mp4") && !renderer->held; }));
    job->resume();
    ASSERT_TRUE(run.finish());
    ASSERT_FALSE(run.error) << *run.error;
    // One entry per render, so the size of 2 also proves that both pieces ran. A piece run on the
    // prepared pool thread would record the raised value.
    EXPECT_EQ(renderer->niceness, std::vector<int>(2, niceness())) << "the first piece and the resumed one";
}

TEST(SegmentedRenderJob, APauseBeforeTheFirstFrameRendersAgainIntoTheSameFolder)
{
    TempDir dir;
    auto renderer = std::make_shared<FakeRendering>();
    // Holds before any frame is written, so the pause finds nothing to keep.
    renderer->holdAt = 0;
    auto job = std::make_shared<SegmentedRenderJob>(renderer, Clock::system());
    Running run(job, { dir / "L.glyphory", dir / "work", 720 });
    ASSERT_TRUE(spinUntil([&] { return renderer->held.load(); }));
    job->pause();
    // There is no part-0.mp4 to wait for in this case; the released hold is the sign that the
    // first render has stopped.
    ASSERT_TRUE(spinUntil([&] { return renderer->requests.size() == 1 && !renderer->held; }));
    job->resume();
    ASSERT_TRUE(run.finish());
    ASSERT_FALSE(run.error) << *run.error;
    ASSERT_EQ(renderer->requests.size(), 2u);
    // No frame was kept, so the start has not moved, and the folder number stays at 0 as well.
    // After a kept piece it would be segment-1.
    EXPECT_EQ(renderer->requests[1].startFrame, 0);
    EXPECT_EQ(renderer->requests[1].outDir, dir / "work" / "segment-0");
    EXPECT_EQ(packetTimes(*run.movie).size(), 89u);
}

TEST(SegmentedRenderJob, ACancelWhileRenderingOrHeldEndsWithCancelled)
{
    for (const bool whilePaused : { false, true }) {
        SCOPED_TRACE(whilePaused ? "while paused" : "while rendering");
        TempDir dir;
        auto renderer = std::make_shared<FakeRendering>();
        renderer->holdAt = 40;
        // A new job for each pass, because a cancelled job stays cancelled even after its render
        // has ended.
        auto job = std::make_shared<SegmentedRenderJob>(renderer, Clock::system());
        Running run(job, { dir / "L.glyphory", dir / "work", 720 });
        ASSERT_TRUE(spinUntil([&] { return renderer->held.load(); }));
        if (whilePaused) {
            job->pause();
            // The trimmed part shows that the first render is over, so the cancel meets a job that
            // is waiting for a resume and not one that is rendering.
            ASSERT_TRUE(
                spinUntil([&] { return fs::exists(dir / "work" / "part-0.mp4") && !renderer->held; }));
        }
        job->cancel();
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.error, "Cancelled");
        EXPECT_TRUE(job->isCancelled());
        EXPECT_FALSE(job->pause()) << "a cancelled job cannot be paused";
        // Cancelling a paused job must wake it to end, not to render the remaining frames: a
        // second request would mean it went on.
        EXPECT_EQ(renderer->requests.size(), 1u);
    }
}

TEST(SegmentedRenderJob, FailuresHaveASentence)
{
    struct Case {
        const char* what;
        int fps;
        double duration;
        bool writeNothing;
        const char* error;
    };
    // "Unasked" means without a pause or cancel: a render that is paused before its first frame
    // also yields nothing, yet is no failure. The rate of 0 and the length of 0 end differently:
    // 30 × 0 leaves zero frames, so the sentence is about having no parts to join.
    const Case cases[] = {
        { "a render that writes nothing unasked", 30, 2.95, true, "Renderer produced no frames." },
        { "no frame rate", 0, 1, false,
            "This lesson's length is not a usable number of seconds, so it cannot be rendered." },
        { "no frames", 30, 0, false, "setup failed: stitch: no parts" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto renderer = std::make_shared<FakeRendering>();
        renderer->fps = c.fps;
        renderer->duration = c.duration;
        renderer->writeNothing = c.writeNothing;
        Running run(std::make_shared<SegmentedRenderJob>(renderer, Clock::system()),
            { dir / "L.glyphory", dir / "work", 720 });
        ASSERT_TRUE(run.finish());
        // An empty optional equals no text, so a render that wrongly succeeds fails here too.
        EXPECT_EQ(run.error, c.error);
    }
}

} // namespace
} // namespace glyphory
