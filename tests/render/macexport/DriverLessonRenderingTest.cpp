// The exports' renderer over the real render driver: a render stopped part-way finishes a
// playable movie with the frames it wrote, and pieces trimmed and joined give the same movie as
// one whole render, frame for frame and with the narration in its place.

#include "render/exports/DriverLessonRendering.h"
#include "tests/support/FixtureLesson.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cmath>
#include <cstring>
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

// The narration of a movie, decoded to 48 kHz stereo float.
std::vector<float> narrationSamples(const fs::path& movie)
{
    const auto r = runProcess("ffmpeg",
        { "-v", "error", "-i", movie.string(), "-map", "0:a:0", "-ac", "2", "-ar", "48000", "-f", "f32le",
            "-" });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<float> samples(r.out.size() / sizeof(float));
    std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
    return samples;
}

double rms(const float* a, const float* b, std::size_t n)
{
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - (b ? double(b[i]) : 0.0);
        sum += d * d;
    }
    return std::sqrt(sum / double(std::max<std::size_t>(n, 1)));
}

// A lesson of 1.2 s whose one stroke crosses the photo for the whole time, so every frame shows
// more ink than the one before, narrated by a warbling whistle that a shift of one sample or a
// click at a join would show.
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
    fs::create_directories(f.bundle / "audio");
    const auto made = runProcess("ffmpeg",
        { "-v", "error", "-f", "lavfi", "-i",
            "aevalsrc='0.3*sin(2*PI*(2500+400*sin(2*PI*2*t))*t)':s=48000:d=1.2:c=stereo", "-c:a", "pcm_s16le",
            (f.bundle / "audio" / "narration.wav").string() });
    EXPECT_EQ(made.exitCode, 0) << made.err;
    f.project.audioSegments = { AudioSegment { "audio/narration.wav", 0 } };
    f.save();
    return f.bundle;
}

// Renders the lesson the way the export service does when paused at each of `stops` (fractions
// of the lesson): each piece stopped from its own progress once it passes its stop, moved to a
// part, trimmed to its frames when cut short; then the parts joined. Returns the joined movie.
fs::path renderInPieces(DriverLessonRendering& rendering, const fs::path& bundle, const fs::path& dir,
    const std::vector<double>& stops)
{
    const LessonTiming timing = rendering.timing(bundle, 720);
    std::vector<fs::path> parts;
    long long next = 0;
    for (std::size_t n = 0; next < timing.frames; ++n) {
        SCOPED_TRACE("piece " + std::to_string(n));
        std::stop_source stop;
        const long long first = next;
        const double stopAt = n < stops.size() ? stops[n] * double(timing.frames) : 1e18;
        double lastProgress = 0;
        LessonRenderRequest piece { bundle, dir / ("piece-" + std::to_string(n)), 720 };
        piece.startFrame = first;
        const auto result = rendering.render(
            piece,
            [&](double f) {
                lastProgress = f;
                if (double(first) + f * double(timing.frames - first) >= stopAt)
                    stop.request_stop();
            },
            stop.get_token());
        EXPECT_GT(result.frames, 0);
        if (result.frames <= 0)
            return {};
        EXPECT_EQ(result.cancelled, n < stops.size());
        EXPECT_NEAR(lastProgress, double(result.frames) / double(timing.frames - first), 1e-9);
        const fs::path part = dir / ("part-" + std::to_string(n) + ".mp4");
        fs::rename(result.outDir / "lesson.mp4", part);
        if (first + result.frames < timing.frames)
            rendering.trim(part, double(result.frames) / timing.fps);
        parts.push_back(part);
        next += result.frames;
    }
    EXPECT_EQ(parts.size(), stops.size() + 1);
    fs::path joined = dir / "joined.mp4";
    rendering.stitch(parts, joined);
    return joined;
}

TEST(DriverLessonRendering, StoppedPiecesJoinIntoTheWholeMovie)
{
    TempDir dir;
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((dir / "cache").string()));
    const fs::path bundle = movingLesson(dir.path());
    DriverLessonRendering rendering;
    const LessonTiming timing = rendering.timing(bundle, 720);
    ASSERT_EQ(timing.fps, 30);
    ASSERT_EQ(timing.frames, 36);

    const auto whole = rendering.render({ bundle, dir / "whole", 720 }, {}, {});
    ASSERT_EQ(whole.frames, 36);
    EXPECT_FALSE(whole.cancelled);
    const auto reference = greyFrames(whole.outDir / "lesson.mp4");
    ASSERT_EQ(reference.size(), 36u);
    EXPECT_GT(meanSquare(reference.front(), reference.back()), 1.0) << "the line grows over the lesson";
    const auto sound = narrationSamples(whole.outDir / "lesson.mp4");
    // 1.2 s of stereo narration; the decoder plays the last AAC frame out whole.
    const std::size_t length = 2 * 57600;
    ASSERT_GE(sound.size(), length);
    ASSERT_LT(sound.size(), length + 2 * 1024);
    const double level = rms(sound.data(), nullptr, length);
    ASSERT_GT(level, 0.05);

    // One pause a third of the way in; two pauses, the second cutting a piece that continued
    // another one.
    const std::vector<std::vector<double>> cases { { 0.3 }, { 0.25, 0.6 } };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        const fs::path joined
            = renderInPieces(rendering, bundle, dir / ("case-" + std::to_string(c)), cases[c]);
        ASSERT_FALSE(joined.empty());
        const auto frames = greyFrames(joined);
        ASSERT_EQ(frames.size(), 36u);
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
        // The narration is as long as the whole render's and matches it sample for sample up to
        // the coding noise, in every stretch of 10 ms: a join that shifted it by one sample, left
        // a gap or clicked would differ there by far more.
        const auto joinedSound = narrationSamples(joined);
        ASSERT_EQ(joinedSound.size(), sound.size());
        const std::size_t stretch = 2 * 480;
        for (std::size_t at = 0; at + stretch <= length; at += stretch)
            EXPECT_LT(rms(joinedSound.data() + at, sound.data() + at, stretch), 0.03 * level)
                << "narration differs at " << double(at) / 2 / 48000 << " s";
    }
}

TEST(DriverLessonRendering, StopBeforeTheFirstFrameWritesNothing)
{
    TempDir dir;
    const fs::path bundle = movingLesson(dir.path());
    std::stop_source stop;
    stop.request_stop();
    const auto result = DriverLessonRendering().render({ bundle, dir / "out", 720 }, {}, stop.get_token());
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.frames, 0);
    EXPECT_FALSE(fs::exists(dir / "out" / "lesson.mp4"));
}

} // namespace
} // namespace glyphory
