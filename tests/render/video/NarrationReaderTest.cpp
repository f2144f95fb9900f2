// The narration reader against a real composite pass: where it stops at a pump limit and at the
// audio cut, how it ends on a cancel, and the stall it reports when the writer takes nothing.

#include "render/driver/NarrationReader.h"
#include "render/video/RenderError.h"
#include "testing/ManualClock.h"
#include "tests/render/video/MovieTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

constexpr double kRate = NarrationReader::kSampleRate;
constexpr int64_t kBlock = NarrationReader::kBlockFrames;

// Two seconds of narration timeline (silence: what is appended is counted, not heard).
media::AudioTimeline twoSeconds()
{
    media::AudioTimeline timeline;
    timeline.duration = 2;
    return timeline;
}

class NarrationReaderTest : public ::testing::Test {
protected:
    NarrationReaderTest()
        : writer(canvas, WriterHalf::make(dir / "lesson.mp4", canvas, WriterKind::h264, true), nullptr)
    { }

    AudioInput& input() { return *writer.pass(false).audioInput(); }

    test::TempDir dir;
    const WriterCanvas canvas { 64, 48, 30, 1 };
    VideoWriter writer;
};

std::string failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const RenderError& e) {
        return e.message();
    }
    return "(returned)";
}

TEST_F(NarrationReaderTest, PumpLimitHoldsTheNextBlockAndTheCutTakesTheBlockStraddlingIt)
{
    writer.pass(false).start();
    NarrationReader reader(twoSeconds(), input());

    // A block starting exactly at the limit waits; the next pump appends it before reading on.
    reader.pump(double(2 * kBlock) / kRate);
    EXPECT_EQ(reader.appendedFrames(), 2 * kBlock);
    reader.pump(double(4 * kBlock) / kRate);
    EXPECT_EQ(reader.appendedFrames(), 4 * kBlock);
    EXPECT_FALSE(reader.finished());

    // The cut falls inside block 10: that block started before it and goes in whole, the next
    // one does not, and the track is finished.
    const double cut = (10.5 * double(kBlock)) / kRate;
    reader.cutAudio(cut);
    EXPECT_TRUE(reader.finished());
    EXPECT_EQ(reader.appendedFrames(), 11 * kBlock);
    EXPECT_TRUE(input().isFinished());
    reader.awaitCompletion([] { FAIL() << "a finished reader checks no writer"; });

    for (int f = 0; f < 8; ++f) {
        auto buffer = writer.pixelBuffer(false);
        test::drawTestFrame(*buffer, f, false);
        writer.append(buffer, false, f);
    }
    writer.finishVideoInputs();
    writer.finish();
    const auto probed = test::probe(dir / "lesson.mp4");
    const auto* audio = test::streamOf(probed, "audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_NEAR(std::stod(audio->at("duration").get<std::string>()), double(11 * kBlock) / kRate, 0.03);
}

TEST_F(NarrationReaderTest, ACancelEndsThePumpWithItsFirstErrorOrNoneAndLeavesTheTrackOpen)
{
    writer.pass(false).start();
    {
        NarrationReader reader(twoSeconds(), input());
        reader.pump(0.1);
        reader.cancel(); // no error: the wait returns as if the narration had ended
        reader.awaitCompletion({});
        EXPECT_TRUE(reader.finished());
        EXPECT_FALSE(input().isFinished()); // the writer's cancel owns the track now
        const int64_t appended = reader.appendedFrames();
        reader.pump(std::numeric_limits<double>::infinity());
        EXPECT_EQ(reader.appendedFrames(), appended);
    }
    NarrationReader reader(twoSeconds(), input());
    reader.cancel(std::make_exception_ptr(RenderError::failed("first")));
    reader.cancel(std::make_exception_ptr(RenderError::failed("second")));
    reader.cancel();
    EXPECT_EQ(failureOf([&] { reader.awaitCompletion({}); }), "first");
    EXPECT_FALSE(input().isFinished());
}

TEST_F(NarrationReaderTest, AWriterThatTakesNothingIsReportedAsAStall)
{
    // The pass is never started, so the input is never ready; the clock moves a second a check.
    struct Case {
        bool taskCancelled;
        std::string message;
    };
    for (const Case& c : { Case { false, "export stalled: no audio appended for 120 seconds" },
             Case { true, "render cancelled" } }) {
        SCOPED_TRACE(c.message);
        test::ManualClock clock;
        NarrationReader reader(twoSeconds(), input(), clock);
        std::stop_source task;
        if (c.taskCancelled)
            task.request_stop();
        int checks = 0;
        EXPECT_EQ(failureOf([&] {
            reader.awaitCompletion(
                [&] {
                    ++checks;
                    clock.advance(1);
                },
                task.get_token());
        }),
            c.message);
        EXPECT_EQ(checks, c.taskCancelled ? 10 : 120);
        EXPECT_EQ(reader.appendedFrames(), 0);
    }

    // The writer's own failure comes first.
    NarrationReader reader(twoSeconds(), input());
    EXPECT_EQ(failureOf([&] { reader.awaitCompletion([] { throw RenderError::failed("writer stopped"); }); }),
        "writer stopped");
}

} // namespace
} // namespace glyphory
