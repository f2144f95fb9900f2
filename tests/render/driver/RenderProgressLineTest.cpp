#include "render/driver/RenderProgressLine.h"

#include "testing/ManualClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace glyphory {
namespace {

TEST(RenderProgressLine, SaysFrameRateAndTimeLeft)
{
    struct Case {
        int64_t written, total;
        double fps;
        const char* line;
    };
    const std::vector<Case> cases {
        { 30, 1800, 15, "frame 30 of 1800 \u00b7 15.0 frames/s \u00b7 about 118 s left" },
        { 1800, 1800, 29.96, "frame 1800 of 1800 \u00b7 30.0 frames/s \u00b7 about 0 s left" },
        { 1, 3, 0.4, "frame 1 of 3 \u00b7 0.4 frames/s \u00b7 about 5 s left" },
        // No rate yet (a clock that has not moved): no guess of the time left.
        { 5, 100, 0, "frame 5 of 100" },
        // More written than announced (the last frame counted twice) is never "of" less.
        { 101, 100, 10, "frame 100 of 100 \u00b7 10.0 frames/s \u00b7 about 0 s left" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenderProgressLine::format(c.written, c.total, c.fps), c.line) << c.written << " " << c.fps;
}

// Once a second at most, the first line as soon as a frame is written, the rate over the frames
// written since then (the render's setup before the first frame is no slow frame).
TEST(RenderProgressLine, OnceASecondFromTheFirstWrittenFrame)
{
    test::ManualClock clock { 100 };
    RenderProgressLine progress(clock);
    clock.advance(30); // a long setup
    EXPECT_FALSE(progress.update(0, 60)); // nothing written yet
    const auto first = progress.update(1, 60);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "frame 1 of 60");
    clock.advance(0.875);
    EXPECT_FALSE(progress.update(9, 60));
    clock.advance(0.125);
    const auto second = progress.update(11, 60);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "frame 11 of 60 \u00b7 10.0 frames/s \u00b7 about 5 s left");
    clock.advance(0.5);
    EXPECT_FALSE(progress.update(60, 60)); // the caller prints its own summary at the end
}

} // namespace
} // namespace glyphory
