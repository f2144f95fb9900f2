/*
 * Runs whole renders through the frame pipeline and checks what reaches the sink or the finished
 * movie. Composers draw the frame number into the picture, so decoding a movie shows which scene
 * frame each movie frame holds. Producers share out the frames and compose in parallel, while
 * appends must come in movie order. Stages that stall on request, together with a clock moved by
 * hand, bring about stalls and cancels at known points. A fixture compares thread counts to show
 * that a job leaves none running.
 */
#include "PipelineFixtures.h"

#include "render/pipeline/FrameIndexComposer.h"
#include "render/pipeline/FramePipelineJob.h"
#include "render/video/RenderError.h"
#include "render/video/VideoWriter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cmath>
#include <limits>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;
using test::CollectingSink;
using test::ComposerProbe;
using test::eventually;
using test::RecordingNarration;
using test::StubScene;
using Status = PipelineOutcome::Status;

constexpr int kWidth = 160;
constexpr int kHeight = 90;
const WriterCanvas kCanvas { kWidth, kHeight, 30, 1 };

// The real movie writer over a temporary folder: "lesson.mp4", and "ink.mov" when asked.
struct RealWriter {
    // Members are destroyed in reverse order: first the sink that refers to the writer, then the
    // writer, and last the folder that holds its files.
    test::TempDir dir;
    std::unique_ptr<VideoWriter> writer;
    std::unique_ptr<VideoWriterSink> sink;
    fs::path movie() const { return dir / "lesson.mp4"; }
    fs::path inkMovie() const { return dir / "ink.mov"; }

    explicit RealWriter(bool ink = false)
    {
        auto composite = WriterHalf::make(movie(), kCanvas, WriterKind::h264, false);
        composite->start();
        std::unique_ptr<WriterHalf> inkHalf;
        if (ink) {
            inkHalf = WriterHalf::make(inkMovie(), kCanvas, WriterKind::proRes4444, false);
            inkHalf->start();
        }
        writer = std::make_unique<VideoWriter>(kCanvas, std::move(composite), std::move(inkHalf));
        sink = std::make_unique<VideoWriterSink>(*writer);
    }
    // Lists whatever is in the folder, so a leftover work file is noticed as well as a movie.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

// The scene and the sink go in as plain pointers and must outlive the job. The range's start keeps
// its default, and tests that need another start, a selfie, narration or a watchdog set it on the
// returned value.
FramePipelineInputs inputsFor(const LessonSceneProtocol& scene, FrameSink& sink, ComposerFactory composers,
    int64_t workers, int64_t frames)
{
    FramePipelineInputs in;
    in.scene = &scene;
    in.writer = &sink;
    in.composers = std::move(composers);
    in.options = RenderOptions::make("/nonexistent");
    in.options.workerCount = workers;
    in.end = frames;
    in.fps = 30;
    return in;
}

class FramePipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
    // Counted anew before each test, so threads that already exist in the process are not blamed
    // on the job.
    void SetUp() override { m_threads = test::threadCount(); }
    // Every thread a job, its writer and its watchdog started has ended.
    void expectNoThreadLeft() const
    {
        EXPECT_TRUE(eventually([&] { return test::threadCount() <= m_threads; }, 5))
            << test::threadCount() << " threads, " << m_threads << " before";
    }
    int m_threads = 0;
};

TEST_F(FramePipelineTest, FramesFromOneToEightProducersReachTheMovieInOrder)
{
    for (int64_t workers = 1; workers <= 8; ++workers) {
        SCOPED_TRACE(workers);
        // One of the eight rounds also writes the ink movie, which covers the second output
        // without doubling the time of all the others.
        const bool ink = workers == 3;
        StubScene scene(false, 300);
        {
            RealWriter out(ink);
            // The job is declared after the writer and so is destroyed before it. The enclosing
            // block ends both before the threads are counted.
            auto in = inputsFor(scene, *out.sink, FrameIndexComposer::factory(), workers, 300);
            in.options.writeInkAlpha = ink;
            FramePipelineJob job(std::move(in));
            job.start();
            const PipelineOutcome outcome = job.wait();
            ASSERT_EQ(outcome.status, Status::completed) << outcome.message;
            // Written frames come first, reused ones second. The scene changes with each frame, so
            // none may be reused.
            EXPECT_EQ(outcome.counts, (PipelineCounts { 300, 0 }));
            EXPECT_EQ(job.progress(), 1.0);
            // The movie has to be finished before it can be decoded.
            out.writer->finish();

            const auto frames = test::decodeFrames(out.movie(), kWidth, kHeight);
            ASSERT_EQ(frames.size(), 300u);
            for (size_t i = 0; i < frames.size(); ++i)
                ASSERT_EQ(test::readIndex(frames[i], kWidth, kHeight), int64_t(i)) << "movie frame " << i;
            if (ink) {
                const auto inks = test::decodeFrames(out.inkMovie(), kWidth, kHeight);
                ASSERT_EQ(inks.size(), 300u);
                for (size_t i = 0; i < inks.size(); ++i)
                    ASSERT_EQ(test::readIndex(inks[i], kWidth, kHeight, true), int64_t(i))
                        << "ink frame " << i;
            }
        }
        expectNoThreadLeft();
    }
}

TEST_F(FramePipelineTest, AStillSceneReusesFramesWithAndWithoutASelfie)
{
    struct Case {
        bool selfie;
        int64_t reused;
    };
    // Without a selfie one picture serves three frames, so 300 - 100 = 200 are reused. The selfie
    // brings a new picture on each even frame, so one serves two frames and 150 are reused.
    for (const Case c : { Case { false, 200 }, Case { true, 150 } }) {
        SCOPED_TRACE(c.selfie);
        StubScene scene(true, 300);
        RealWriter out(true);
        ComposerProbe probe;
        auto in = inputsFor(scene, *out.sink, probe.factory(), 4, 300);
        in.options.writeInkAlpha = true;
        auto selfie = std::make_shared<test::StubSelfie>();
        if (c.selfie)
            in.selfie = selfie;
        FramePipelineJob job(std::move(in));
        job.start();
        const auto outcome = job.wait();
        ASSERT_EQ(outcome.status, Status::completed) << outcome.message;
        EXPECT_EQ(outcome.counts, (PipelineCounts { 300, c.reused }));
        // A reused frame must not be composed at all, so composed and reused frames add up to 300.
        EXPECT_EQ(probe.composites.load(), 300 - c.reused);
        EXPECT_EQ(probe.inks.load(), 1); // the ink never changes
        if (c.selfie) {
            EXPECT_EQ(selfie->asked.size(), 150u); // even frames only
        }
        out.writer->finish();

        // Without a selfie, frames 3k + 1 and 3k + 2 show the picture of frame 3k; with one,
        // every odd frame shows the even frame before it.
        const auto frames = test::decodeFrames(out.movie(), kWidth, kHeight);
        ASSERT_EQ(frames.size(), 300u);
        // Frame 8, for example, shows picture 8 with a selfie (8 - 0) and picture 6 without one (8
        // - 2).
        for (int64_t i = 0; i < 300; ++i)
            ASSERT_EQ(test::readIndex(frames[size_t(i)], kWidth, kHeight), c.selfie ? i - i % 2 : i - i % 3)
                << i;
        const auto inks = test::decodeFrames(out.inkMovie(), kWidth, kHeight);
        ASSERT_EQ(inks.size(), 300u);
        // The ink was drawn once, for frame 0, so even the last ink frame carries index 0.
        EXPECT_EQ(test::readIndex(inks.back(), kWidth, kHeight, true), 0);
    }
}

enum class Stage { composer, selfie, writer };
const char* nameOf(Stage s)
{
    return s == Stage::composer ? "composer" : s == Stage::selfie ? "selfie reader" : "writer";
}

// A render on the real writer where one stage can be made to stall at frame 6.
struct StallRig {
    // The order of the members matters: the job comes last and is destroyed first, while the
    // scene, the sinks, the selfie, the clock and the watchdog it points to still exist.
    StubScene scene { false, 300 };
    RealWriter out;
    test::StallingSink sink { *out.sink };
    ComposerProbe probe;
    std::shared_ptr<test::StubSelfie> selfie = std::make_shared<test::StubSelfie>();
    test::ManualClock clock;
    std::unique_ptr<ExportProgressWatchdog> watchdog;
    std::unique_ptr<FramePipelineJob> job;

    // Gives the stall switch of one stage, so that a test can wait for it to block without knowing
    // which object holds it.
    test::Stall& stall(Stage stage)
    {
        return stage == Stage::composer ? probe.stall : stage == Stage::selfie ? selfie->stall : sink.stall;
    }
    // `cancelWhileFlowing`: the job is cancelled from its own progress report past 5 %.
    explicit StallRig(std::optional<Stage> stage, bool cancelWhileFlowing = false)
    {
        // At most one stage gets a stall frame. The others run freely, and without a stage nothing
        // stalls.
        if (stage == Stage::composer)
            probe.stallAt = 6;
        if (stage == Stage::selfie)
            selfie->stallAtFrame = 6;
        if (stage == Stage::writer)
            sink.stallAt = 6;
        // The driver's abort: cancel the writer, which also frees a stuck encoder; the fake
        // stalled stages let go too, as a real stage would after the cancel.
        watchdog = std::make_unique<ExportProgressWatchdog>(
            [this](std::exception_ptr error) {
                // The sink is cancelled with the watchdog's error, so the render ends as failed
                // with that message and not as cancelled.
                sink.cancel(error);
                probe.stall.release();
                selfie->stall.release();
            },
            clock);
        auto in = inputsFor(scene, sink, probe.factory(), 3, 300);
        in.selfie = selfie;
        in.watchdog = watchdog.get();
        if (cancelWhileFlowing)
            in.progress = [this](double fraction) {
                // Called from the running job, so this also shows that a job can be cancelled from
                // within its own callback. The job pointer is read at the time of the call, by
                // which time it has been set.
                if (fraction > 0.05)
                    job->cancel();
            };
        job = std::make_unique<FramePipelineJob>(std::move(in));
    }
};

TEST_F(FramePipelineTest, AStalledStageFailsTheRenderAfterTheStallPeriod)
{
    for (Stage stage : { Stage::composer, Stage::selfie, Stage::writer }) {
        SCOPED_TRACE(nameOf(stage));
        {
            StallRig rig(stage);
            rig.job->start();
            // Time must not move before the stage is really stuck, or the watchdog could fire for
            // a different reason.
            ASSERT_TRUE(eventually([&] { return rig.stall(stage).isBlocked(); }));
            // Time passes only on the test's clock: a minute without an appended frame.
            const auto future = rig.job->result();
            ASSERT_TRUE(eventually(
                [&] {
                    // Each poll moves the clock by 5 s, so the limit of 60 s is passed after a
                    // dozen or so polls and without a real wait.
                    rig.clock.advance(5);
                    return future.isFinished();
                },
                20));
            const auto outcome = rig.job->wait();
            EXPECT_EQ(outcome.status, Status::failed);
            EXPECT_EQ(outcome.message, "export stalled: no appended video frame for 60 seconds");
            // Frame 6 never gets through, and frames are written in order, so at most frames 0 to
            // 5 can be counted.
            EXPECT_LT(outcome.counts.framesWritten, 7);
            EXPECT_TRUE(rig.watchdog->hasFired());
            EXPECT_EQ(rig.out.files(), std::vector<std::string> {}); // no movie, no work file
            // Ends the job before its threads are counted below, and while the objects it uses are
            // still alive.
            rig.job.reset();
        }
        expectNoThreadLeft();
    }
}

TEST_F(FramePipelineTest, FramesArrivingInTimeNeverFireTheWatchdog)
{
    StubScene scene(false, 120);
    CollectingSink sink;
    test::ManualClock clock;
    ExportProgressWatchdog watchdog(nullptr, clock);
    auto in = inputsFor(scene, sink, FrameIndexComposer::factory(), 2, 120);
    in.watchdog = &watchdog;
    // 50 s of the test's clock pass while each frame is appended (100 minutes over the whole
    // render), the watchdog checking every second of it; the last frame stops the watchdog, so
    // the slow finishing after it does not count.
    struct SlowSink : FrameSink {
        // Both are references, so the wrapped sink and the clock must outlive this one. They do,
        // being declared before it in the test.
        CollectingSink& inner;
        test::ManualClock& clock;
        SlowSink(CollectingSink& i, test::ManualClock& c)
            : inner(i)
            , clock(c)
        { }
        PixelBufferRef pixelBuffer(bool ink) override { return inner.pixelBuffer(ink); }
        void append(PixelBufferRef b, bool ink, int64_t f, const std::function<void()>& w) override
        {
            clock.advance(50); // the watchdog's checks run here, before the frame is stamped
            inner.append(std::move(b), ink, f, w);
        }
        void cancel(std::exception_ptr e) override { inner.cancel(e); }
    } slow(sink, clock);
    // Replaces the sink that inputsFor put in, so that appends go through the slow one.
    in.writer = &slow;
    FramePipelineJob job(std::move(in));
    job.start();
    const auto outcome = job.wait();
    EXPECT_EQ(outcome.status, Status::completed) << outcome.message;
    // Ten times the stall limit passes after the end. A watchdog that was still running would fire
    // now.
    clock.advance(600);
    EXPECT_FALSE(watchdog.hasFired());
}

TEST_F(FramePipelineTest, CancelAtAnyStageLeavesNoMovieAndNoThread)
{
    struct Case {
        const char* name;
        std::optional<Stage> stage; // the stage stalled when the cancel comes
        bool beforeStart = false;
    };
    for (const Case& c : { Case { "before start", std::nullopt, true }, Case { "composer", Stage::composer },
             Case { "selfie reader", Stage::selfie }, Case { "writer", Stage::writer },
             Case { "while frames flow", std::nullopt } }) {
        SCOPED_TRACE(c.name);
        {
            // Neither stalled nor cancelled beforehand: this is the case in which the progress
            // callback does the cancelling.
            const bool flowing = !c.stage && !c.beforeStart;
            StallRig rig(c.stage, flowing);
            if (c.beforeStart)
                rig.job->cancel();
            // Started even after an early cancel: the job must then end by itself as cancelled and
            // not hang in wait().
            rig.job->start();
            if (c.stage) {
                ASSERT_TRUE(eventually([&] { return rig.stall(*c.stage).isBlocked(); }));
                rig.job->cancel();
            }
            // A composer or reader finishes the frame it is on; the writer was cancelled.
            rig.probe.stall.release();
            rig.selfie->stall.release();
            const auto outcome = rig.job->wait();
            EXPECT_EQ(outcome.status, Status::cancelled);
            // A cancel is the caller's wish and not an error, so there is no message to show.
            EXPECT_EQ(outcome.message, "");
            EXPECT_LT(outcome.counts.framesWritten, 300);
            if (flowing) {
                // The callback cancels once the fraction is above 0.05. 15 / 300 is exactly 0.05
                // and not enough, so at least 16 frames were written by then.
                EXPECT_GE(outcome.counts.framesWritten, 16);
            }
            EXPECT_FALSE(rig.watchdog->hasFired());
            EXPECT_EQ(rig.out.files(), std::vector<std::string> {});
            EXPECT_THROW(rig.out.writer->finish(), RenderError); // nothing can be finished any more
            rig.job.reset();
        }
        expectNoThreadLeft();
    }
}

// A composer that fails in the ways a real one can.
class FailingComposer final : public FrameComposer {
public:
    enum class Way { nothingDrawn, blitFailed, throws };
    FailingComposer(Way way, int64_t at)
        : m_way(way)
        , m_at(at)
    { }
    Composite composite(const FrameState& state, int64_t frame, PixelBuffer& into) override
    {
        if (frame != m_at)
            return m_inner.composite(state, frame, into);
        switch (m_way) {
        case Way::nothingDrawn:
            // The first field says whether anything was drawn; false must end the render even
            // though no exception was thrown.
            return { false, nullptr };
        case Way::blitFailed: {
            struct Failed : PendingBlit {
                // Here composite() itself reports success. The error appears only when somebody
                // waits for the blit, so the pipeline has to look at that result too.
                std::optional<std::string> waitUntilCompleted() override { return "device lost"; }
            };
            return { true, std::make_shared<Failed>() };
        }
        case Way::throws:
            throw RenderError::buffer("tall composite failed at frame " + std::to_string(frame));
        }
        return {};
    }
    void drawInk(const FrameState&, int64_t, PixelBuffer&) override { }

private:
    Way m_way;
    int64_t m_at;
    FrameIndexComposer m_inner;
};

TEST_F(FramePipelineTest, ComposerFailuresEndTheRenderWithTheirMessage)
{
    struct Case {
        FailingComposer::Way way;
        const char* message;
    };
    // The first two messages are put together by the pipeline, the second with the blit's own
    // reason at the end. The third is the exception's text behind the prefix that
    // RenderError::buffer adds.
    for (const Case& c : { Case { FailingComposer::Way::nothingDrawn, "stage compositor failed at frame 40" },
             Case { FailingComposer::Way::blitFailed, "stage blit failed at frame 40: device lost" },
             Case { FailingComposer::Way::throws, "pixel buffer: tall composite failed at frame 40" } }) {
        SCOPED_TRACE(c.message);
        StubScene scene(false, 100);
        CollectingSink sink;
        // Each producer gets its own composer, all set to fail at frame 40. As each frame goes to
        // one producer, one of them meets it.
        auto in = inputsFor(
            scene, sink, [&](const ComposerSetup&) { return std::make_unique<FailingComposer>(c.way, 40); },
            4, 100);
        RecordingNarration narration;
        in.narration = &narration;
        FramePipelineJob job(std::move(in));
        job.start();
        const auto outcome = job.wait();
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_EQ(outcome.message, c.message);
        // Only the 40 frames before it, 0 to 39, can have been written, as nothing may be appended
        // past a failed frame.
        EXPECT_LE(outcome.counts.framesWritten, 40);
        EXPECT_TRUE(sink.cancelled); // the outputs are abandoned
        EXPECT_TRUE(narration.cancelled);
    }
    expectNoThreadLeft();
}

TEST_F(FramePipelineTest, ProducersComposeAheadOfASlowNeighbourAndStayWithinTheirFramesInFlight)
{
    {
        // A slow encoder: the producers wait for the writer, never more than their frames
        // in flight each ahead of it.
        StubScene scene(false, 200);
        CollectingSink sink;
        sink.delay = 0.0005;
        FramePipelineJob job(inputsFor(scene, sink, FrameIndexComposer::factory(), 4, 200));
        job.start();
        EXPECT_EQ(job.wait().status, Status::completed);
        // Composed and not yet appended, over the whole render.
        EXPECT_LE(sink.maxOutstanding, 4 * kFramesInFlightEach);
        ASSERT_EQ(sink.appends.size(), 200u);
        for (size_t i = 0; i < sink.appends.size(); ++i)
            EXPECT_EQ(sink.appends[i].frame, int64_t(i));
    }
    {
        // Frame 0 is slow: its neighbour composes frames 1 and 3 meanwhile, then waits.
        StubScene scene(false, 20);
        CollectingSink sink;
        ComposerProbe probe;
        // With two producers, one has the even frames and is stuck on its first, while the other
        // has the odd ones.
        probe.stallAt = 0;
        FramePipelineJob job(inputsFor(scene, sink, probe.factory(), 2, 20));
        job.start();
        const bool ahead = eventually([&] { return probe.composites.load() == kFramesInFlightEach; });
        // Leaves time for a producer that ignores its limit to compose one more frame, which the
        // count below would then show.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t composedMeanwhile = probe.composites.load();
        const bool nothingWritten = sink.appends.empty(); // the writer still waits for frame 0
        probe.stall.release(); // before any check, so a failing one never leaves the job stalled
        EXPECT_TRUE(ahead);
        EXPECT_EQ(composedMeanwhile, kFramesInFlightEach); // and no further ahead
        EXPECT_TRUE(nothingWritten);
        EXPECT_EQ(job.wait().status, Status::completed);
        ASSERT_EQ(sink.appends.size(), 20u);
        for (size_t i = 0; i < sink.appends.size(); ++i)
            EXPECT_EQ(sink.appends[i].frame, int64_t(i));
    }
}

// The HEVC encoder's workers lower themselves to niceness 10: producers above them would starve
// the encoder, the render's serial stage, and then wait for it.
TEST_F(FramePipelineTest, ProducersComposeNoHigherThanTheEncodersWorkers)
{
    StubScene scene(false, 8);
    CollectingSink sink;
    std::mutex lock;
    std::set<int> niceness;
    const ComposerFactory inner = FrameIndexComposer::factory();
    // Wraps the ordinary factory and notes the niceness of the thread that calls it, so the
    // factory has to be called on the producer's own thread for this to mean anything.
    const ComposerFactory recording = [&](const ComposerSetup& setup) {
        {
            std::lock_guard guard(lock);
            // On Linux niceness belongs to a thread, and getpriority accepts a thread id here.
            niceness.insert(::getpriority(PRIO_PROCESS, id_t(::gettid())));
        }
        return inner(setup);
    };
    const int callers = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    FramePipelineJob job(inputsFor(scene, sink, recording, 4, 8));
    job.start();
    EXPECT_EQ(job.wait().status, Status::completed);
    // A single value means that all producers agree. The maximum covers a test run that is already
    // nicer than the producers' level, for instance at 15: a thread may not go back to a lower
    // value without privileges.
    EXPECT_EQ(niceness, (std::set<int> { std::max(callers, kProducerNiceness) }));
}

// Records which producer composed which frame.
class WorkerProbe final : public FrameComposer {
public:
    // The lock and the list are shared by all the probes and kept by reference, so they must
    // outlive the job.
    WorkerProbe(int64_t worker, std::mutex& lock, std::vector<std::pair<int64_t, int64_t>>& drawn)
        : m_worker(worker)
        , m_lock(lock)
        , m_drawn(drawn)
    { }
    Composite composite(const FrameState& state, int64_t frame, PixelBuffer& into) override
    {
        {
            // Producers compose at the same time, so adding to the shared list needs the lock. It
            // is released before the drawing, which can then still run in parallel.
            std::lock_guard guard(m_lock);
            m_drawn.emplace_back(m_worker, frame);
        }
        return m_inner.composite(state, frame, into);
    }
    void drawInk(const FrameState& state, int64_t frame, PixelBuffer& into) override
    {
        m_inner.drawInk(state, frame, into);
    }

private:
    int64_t m_worker;
    std::mutex& m_lock;
    std::vector<std::pair<int64_t, int64_t>>& m_drawn;
    FrameIndexComposer m_inner;
};

TEST_F(FramePipelineTest, ARangeStartingLaterIsSharedOutByProducerAndWrittenFromMovieFrameZero)
{
    StubScene scene(false, 100);
    CollectingSink sink;
    std::mutex lock;
    std::vector<std::pair<int64_t, int64_t>> drawn;
    auto in = inputsFor(
        scene, sink,
        [&](const ComposerSetup& setup) { return std::make_unique<WorkerProbe>(setup.worker, lock, drawn); },
        3, 40);
    in.start = 10;
    FramePipelineJob job(std::move(in));
    job.start();
    // The end is exclusive: 40 - 10 = 30 frames. Only after wait() may the list be read without
    // the lock.
    EXPECT_EQ(job.wait().counts, (PipelineCounts { 30, 0 }));
    ASSERT_EQ(drawn.size(), 30u);
    std::set<int64_t> frames;
    for (const auto& [worker, frame] : drawn) {
        // Frame 14, for example, gives (14 - 10) % 3 = 1 and belongs to producer 1. The share is
        // counted from the start of the range, not from frame 0.
        EXPECT_EQ((frame - 10) % 3, worker) << frame; // producer k draws 10 + k, 10 + k + 3, …
        frames.insert(frame);
    }
    EXPECT_EQ(frames.size(), 30u); // each exactly once
    ASSERT_EQ(sink.appends.size(), 30u);
    // The sink gets movie frame numbers, so scene frame 10 arrives as 0 and scene frame 39 as 29.
    for (size_t i = 0; i < 30; ++i)
        EXPECT_EQ(sink.appends[i].frame, int64_t(i));
}

TEST_F(FramePipelineTest, AnInkOnlyRenderAppendsOnlyInkAndDrawsAStillInkOnce)
{
    StubScene scene(true, 60);
    CollectingSink sink;
    ComposerProbe probe;
    auto in = inputsFor(scene, sink, probe.factory(), 4, 60);
    in.options.writeComposite = false;
    in.options.writeInkAlpha = true;
    FramePipelineJob job(std::move(in));
    job.start();
    // The second count stays 0 although one ink picture serves all 60 frames: repeated ink is not
    // counted as reuse.
    EXPECT_EQ(job.wait().counts, (PipelineCounts { 60, 0 }));
    EXPECT_EQ(probe.composites.load(), 0);
    EXPECT_EQ(probe.inks.load(), 1);
    ASSERT_EQ(sink.appends.size(), 60u);
    for (const auto& a : sink.appends) {
        EXPECT_TRUE(a.ink);
        // Compares the buffers themselves, not their contents, so a fresh copy for each frame
        // would fail.
        EXPECT_EQ(a.buffer, sink.appends[0].buffer); // the one ink picture, appended again
    }
}

TEST_F(FramePipelineTest, ReportsProgressTimingsAndNarrationOnTheirRhythm)
{
    StubScene scene(false, 12);
    CollectingSink sink;
    RecordingNarration narration;
    std::vector<double> progress;
    std::vector<std::string> lines;
    int firstFrame = 0;
    auto in = inputsFor(scene, sink, FrameIndexComposer::factory(), 3, 12);
    in.narration = &narration;
    // These callbacks fill plain vectors without a lock, so the checks read them only after wait()
    // has returned.
    in.progress = [&](double f) { progress.push_back(f); };
    in.options.diagnostic = [&](const std::string& line) { lines.push_back(line); };
    in.options.firstFrameAppended = [&] { ++firstFrame; };
    FramePipelineJob job(std::move(in));
    job.start();
    EXPECT_EQ(job.wait().status, Status::completed);
    // Reported after frame 1 and then every five frames: 1, 6, 11. The twelfth and last frame
    // brings no report of its own.
    EXPECT_EQ(progress, (std::vector<double> { 1.0 / 12, 6.0 / 12, 11.0 / 12 }));
    EXPECT_EQ(firstFrame, 1);
    // One timing line for the whole render. Only its fixed parts are compared, as the times differ
    // from run to run.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Local export stages frames=12 scene_ms=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("(mean/frame; encode=append/backpressure)"), std::string::npos);
    // Narration runs at most a second ahead of the written video, then to the end.
    ASSERT_FALSE(narration.limits.empty());
    // An infinite limit lets the narration run to its end once all the video is written.
    EXPECT_TRUE(std::isinf(narration.limits.back()));
    // The limit before that one belongs to the last frame: 12 / 30 = 0.4 s of video plus one
    // second, so 1.4 s.
    EXPECT_DOUBLE_EQ(narration.limits[narration.limits.size() - 2], 12.0 / 30 + 1);
    EXPECT_FALSE(narration.cancelled);
}

TEST_F(FramePipelineTest, AnEmptyRangeWritesNothingAndStopsTheWatchdog)
{
    StubScene scene(false, 10);
    CollectingSink sink;
    RecordingNarration narration;
    test::ManualClock clock;
    ExportProgressWatchdog watchdog(nullptr, clock);
    auto in = inputsFor(scene, sink, FrameIndexComposer::factory(), 2, 10);
    in.start = 4;
    in.end = 4;
    in.narration = &narration;
    in.watchdog = &watchdog;
    // Runs the pipeline directly on the test's thread, without a job around it.
    FramePipeline pipeline(std::move(in));
    EXPECT_EQ(pipeline.run(), (PipelineCounts { 0, 0 }));
    // Even with no frames the narration gets its final, unlimited call, and that is the only one.
    EXPECT_EQ(narration.limits, (std::vector<double> { std::numeric_limits<double>::infinity() }));
    // Twice the stall limit: with no frame to append, the watchdog would fire here if the empty
    // run had left it going.
    clock.advance(120); // the checks of two minutes
    EXPECT_FALSE(watchdog.hasFired());
    EXPECT_TRUE(sink.appends.empty());
}

TEST(ProducerCountTest, FollowsTheOptionsTheCoresAndTheMemory)
{
    constexpr uint64_t GiB = 1ull << 30;
    auto options = RenderOptions::make("/x");
    struct Case {
        std::optional<int64_t> workerCount;
        bool fast;
        int64_t cores;
        uint64_t memory;
        int64_t expected;
    };
    // A count that is set is clamped to 1 to 8 and ignores the machine: 5 stays 5 on two cores
    // with 4 GiB. Without one, 4 GiB gives 2 even on 16 cores; otherwise the fast cases take half
    // the cores (6 gives 3, 12 gives 6), while the normal ones stay at 4 for 8, 10 and 12 cores.
    // Two cores still give 2.
    for (const Case& c : {
             Case { 0, false, 16, 32 * GiB, 1 },
             Case { -3, false, 16, 32 * GiB, 1 },
             Case { 20, false, 16, 32 * GiB, 8 },
             Case { 5, false, 2, 4 * GiB, 5 },
             Case { std::nullopt, true, 16, 4 * GiB, 2 },
             Case { std::nullopt, false, 2, 8 * GiB, 2 },
             Case { std::nullopt, true, 6, 8 * GiB, 3 },
             Case { std::nullopt, false, 8, 8 * GiB, 4 },
             Case { std::nullopt, true, 10, 8 * GiB, 5 },
             Case { std::nullopt, false, 10, 8 * GiB, 4 },
             Case { std::nullopt, true, 12, 8 * GiB, 6 },
             Case { std::nullopt, false, 12, 8 * GiB, 4 },
         }) {
        // The options object is shared by all the cases, so both fields are set anew in each
        // round.
        options.workerCount = c.workerCount;
        options.fast = c.fast;
        EXPECT_EQ(producerCount(options, c.cores, c.memory), c.expected)
            << c.cores << " cores, fast " << c.fast << ", workers " << c.workerCount.value_or(-99);
    }
}

} // namespace
} // namespace glyphory
