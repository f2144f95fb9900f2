// The exports' renderer over the real render driver: a render stopped part-way finishes a
// playable movie with the frames it wrote, and two pieces trimmed and joined give the same
// movie as one whole render, frame for frame.

#include "render/exports/DriverLessonRendering.h"
#include "tests/support/FixtureLesson.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace glyphory {
namespace {
using namespace test;
namespace fs = std::filesystem;

constexpr int kW = 128, kH = 72;

// Every frame of a movie as small grey pictures.
std::vector<std::string> greyFrames(const fs::path& movie)
{
    const auto r = runProcess("ffmpeg",
        { "-v", "error", "-i", movie.string(), "-vf",
            "scale=" + std::to_string(kW) + ":" + std::to_string(kH) + ",format=gray", "-f", "rawvideo",
            "-" });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + kW * kH <= r.out.size(); at += kW * kH)
        frames.push_back(r.out.substr(at, kW * kH));
    return frames;
}

double meanSquare(const std::string& a, const std::string& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(static_cast<unsigned char>(a[i])) - double(static_cast<unsigned char>(b[i]));
        sum += d * d;
    }
    return sum / double(a.size());
}

// A lesson of 1.2 s whose one stroke crosses the photo for the whole time, so every frame shows
// more ink than the one before.
fs::path movingLesson(const fs::path& parent)
{
    auto f = FixtureLesson::make(parent, { .video = false });
    f.project.duration = 1.2;
    f.project.sources = { f.project.sources.front() }; // photo A alone, shown throughout
    f.project.sourceTimeline = std::vector<SourceShow> { { 0, f.photoA } };
    std::vector<StrokePoint> points;
    // A line drawn across the middle of the photo over the whole lesson, in the lesson's units
    // (fractions of the pane; width a fraction of its width), so every frame shows more ink.
    for (int i = 0; i <= 60; ++i)
        points.push_back(StrokePoint { 1.2 * i / 60, 0.1 + 0.8 * i / 60, 0.5, 0.5 });
    Stroke s = Stroke::make(Uuid::random(), f.photoA, std::move(points), ColourRole::neutral,
        InkStyle { "pen", 0.02, 1, "#000000" }, StrokeOrigin::iPadApp, false, PhotoPane {});
    s.tStart = 0;
    s.tEnd = 1.2;
    f.strokes = { s };
    f.save();
    return f.bundle;
}

TEST(DriverLessonRendering, StoppedPiecesJoinIntoTheWholeMovie)
{
    TempDir dir;
    const fs::path bundle = movingLesson(dir.path());
    DriverLessonRendering rendering;
    const LessonTiming timing = rendering.timing(bundle, 720);
    ASSERT_EQ(timing.fps, 30);
    ASSERT_EQ(timing.frames, 36);

    std::atomic<bool> never { false };
    const auto whole = rendering.render({ bundle, dir / "whole", 720 }, {}, never);
    ASSERT_EQ(whole.frames, 36);
    EXPECT_FALSE(whole.cancelled);

    // The first piece is stopped from its own progress, a third of the way in.
    std::atomic<bool> stop { false };
    double lastProgress = 0;
    const auto first = rendering.render({ bundle, dir / "one", 720 },
        [&](double f) {
            lastProgress = f;
            if (f >= 0.3)
                stop = true;
        },
        stop);
    EXPECT_TRUE(first.cancelled);
    ASSERT_GT(first.frames, 0);
    ASSERT_LT(first.frames, 36);
    EXPECT_NEAR(lastProgress, double(first.frames) / 36, 1e-9);
    const fs::path partOne = dir / "part-0.mp4";
    fs::rename(first.outDir / "lesson.mp4", partOne);
    rendering.trim(partOne, double(first.frames) / timing.fps);

    LessonRenderRequest rest { bundle, dir / "two", 720 };
    rest.startFrame = first.frames;
    const auto second = rendering.render(rest, {}, never);
    EXPECT_FALSE(second.cancelled);
    ASSERT_EQ(first.frames + second.frames, 36);

    const fs::path joined = dir / "joined.mp4";
    rendering.stitch({ partOne, second.outDir / "lesson.mp4" }, joined);

    const auto reference = greyFrames(whole.outDir / "lesson.mp4");
    const auto frames = greyFrames(joined);
    ASSERT_EQ(reference.size(), 36u);
    ASSERT_EQ(frames.size(), 36u);
    EXPECT_GT(meanSquare(reference.front(), reference.back()), 1.0) << "the line grows over the lesson";
    // Each joined frame is the whole render's frame of the same number, and no other frame of
    // it is nearer (frames the stage holds still may tie): nothing repeated, lost or shifted at
    // the seam.
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const double same = meanSquare(frames[k], reference[k]);
        EXPECT_LT(same, 1.0) << "joined frame " << k << " is the same picture";
        for (std::size_t j = 0; j < reference.size(); ++j)
            EXPECT_LE(same, meanSquare(frames[k], reference[j]) + 0.05)
                << "joined frame " << k << " is nearer to frame " << j;
    }
}

TEST(DriverLessonRendering, StopBeforeTheFirstFrameWritesNothing)
{
    TempDir dir;
    const fs::path bundle = movingLesson(dir.path());
    std::atomic<bool> stop { true };
    const auto result = DriverLessonRendering().render({ bundle, dir / "out", 720 }, {}, stop);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.frames, 0);
    EXPECT_FALSE(fs::exists(dir / "out" / "lesson.mp4"));
}

} // namespace
} // namespace glyphory
