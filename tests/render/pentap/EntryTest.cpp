// The entry of pen-tap suppression on real lesson folders: pass-through, the cache and its key,
// decoding the segments onto one timeline, and the fallbacks with their warning line.

#include "PenTapFixtures.h"

#include "core/lesson/ProjectBundle.h"
#include "render/narration/WritingNoiseSuppressor.h"

#include <cstdlib>
#include <stop_token>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

std::vector<float> constant(double seconds, float value, int channels = 1)
{
    return std::vector<float>(std::size_t(seconds * kRate) * std::size_t(channels), value);
}

// With the error code, a folder that does not exist gives an empty list instead of an exception.
// Callers that must tell "absent" from "empty" check for existence themselves.
std::vector<fs::path> filesIn(const fs::path& folder)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        out.push_back(e.path());
    return out;
}

TEST(PenTapEntry, WithoutStrokesTheNarrationComesBackSampleForSample)
{
    TempDir dir;
    std::vector<float> stereo = speechLike(3);
    stereo.resize(stereo.size() * 2);
    // Spreads the mono samples into stereo frames within the same vector. It runs from the back so
    // that no sample is overwritten before it is read: frame 3 writes slots 6 and 7 while samples
    // 0 to 2 still wait. The right side is the left times -0.5, so swapped or mixed channels would
    // show.
    for (std::size_t i = stereo.size() / 2; i-- > 0;) {
        stereo[2 * i] = stereo[i];
        stereo[2 * i + 1] = -0.5f * stereo[i];
    }
    writeAudio(dir / "audio/a.wav", stereo, 2);
    Stroke pointer = tapStroke(1.0);
    pointer.isPointer = true;
    // A list holding only a pointer stroke must behave like an empty list.
    for (const auto& strokes : { std::vector<Stroke> {}, std::vector<Stroke> { pointer } }) {
        const auto result = WritingNoiseSuppressor::process(
            { { "audio/a.wav", 5 } }, std::nullopt, dir.path(), strokes, 5, 3);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].startT, 5);
        EXPECT_EQ(probeAudio(dir.path() / result[0].path), "pcm_f32le,48000,2");
        // Exact equality is fair here: the source is 32-bit float and so is the result, so no
        // rounding is due anywhere.
        EXPECT_TRUE(readAudio(dir.path() / result[0].path) == stereo);
    }
}

TEST(PenTapEntry, CacheKeyFollowsEverythingThatChangesTheResult)
{
    TempDir dir;
    writeAudio(dir / "audio/a.wav", constant(1, 0.1f), 1);
    const std::vector<AudioSegment> segments { { "audio/a.wav", 0 } };
    const std::vector<Stroke> strokes { tapStroke(0.3, { 0.4 }) };
    // The defaults let each check below change a single input and leave the rest at the base
    // values.
    const auto key = [&](const std::vector<AudioSegment>& s, const std::vector<Stroke>& k, double start = 0,
                         double duration = 1) {
        return WritingNoiseSuppressor::cacheKey(s, dir.path(), k, start, duration);
    };
    const std::string base = key(segments, strokes);
    EXPECT_EQ(base.size(), 16u);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(key(segments, strokes), base);

    // A copy keeps the random ids that tapStroke() gave the original, so only the field changed
    // here can account for a new key.
    Stroke moved = strokes[0];
    moved.points[1].x += 1;
    Stroke otherPen = strokes[0];
    otherPen.style.penID = "marker";
    EXPECT_NE(key(segments, { moved }), base);
    EXPECT_NE(key(segments, { otherPen }), base);
    EXPECT_NE(key(segments, strokes, 0.5), base);
    EXPECT_NE(key(segments, strokes, 0, 2), base);
    EXPECT_NE(key({ { "audio/a.wav", 0.25 } }, strokes), base);

    // A touched narration file gives a new key.
    fs::last_write_time(
        dir / "audio/a.wav", fs::last_write_time(dir / "audio/a.wav") - std::chrono::seconds(10));
    // Size and contents are as before; only the modification time has moved, by 10 s, which is
    // more than a coarse file system clock would round away.
    EXPECT_NE(key(segments, strokes), base);
}

TEST(PenTapEntry, SecondCallReusesTheCachedFileAndIgnoredStrokesChangeNothing)
{
    TempDir dir;
    writeAudio(dir / "audio/a.wav", speechLike(2), 1);
    const std::vector<AudioSegment> narration { { "audio/a.wav", 1 } };
    const std::vector<Stroke> strokes { tapStroke(1.5, { 1.7 }) };
    const auto first = WritingNoiseSuppressor::process(narration, std::nullopt, dir.path(), strokes, 1, 2);
    ASSERT_EQ(first.size(), 1u);
    // Stops the test if the plain narration came back. The path below would then be the source
    // recording, and the marker would overwrite it.
    ASSERT_NE(first, narration);
    writeFile(dir.path() / first[0].path, "marker"); // a recomputation would replace this

    // Neither the pointer stroke nor the one without points may enter the key. They are placed
    // around the real stroke, so its position in the list must not matter either.
    Stroke pointer = tapStroke(1.2);
    pointer.isPointer = true;
    Stroke empty = tapStroke(1.2);
    empty.points.clear();
    const auto again = WritingNoiseSuppressor::process(
        narration, std::nullopt, dir.path(), { pointer, strokes[0], empty }, 1, 2);
    EXPECT_EQ(again, first);
    EXPECT_EQ(readFile(dir.path() / first[0].path), "marker");
    // A single file also shows that the second call did not store a result under another key.
    EXPECT_EQ(filesIn(dir / "tap-reduced").size(), 1u); // no temporary file left
}

TEST(PenTapEntry, AFileAnotherCallFinishedFirstStays)
{
    TempDir dir;
    const SampleFile mix = workspace(dir / "mix.f32", speechLike(1));
    const auto destination = dir / "lesson/tap-reduced/mix-0123456789abcdef.wav";
    writeFile(destination, "the other call's file");
    // Called directly, because process() would find the existing file and return it without
    // writing. Here the destination is already taken when the writing starts, as when another call
    // finishes in between.
    WritingNoiseSuppressor::writeReduced(mix, { tapStroke(0.5) }, destination, 0, {});
    EXPECT_EQ(readFile(destination), "the other call's file");
    EXPECT_EQ(filesIn(destination.parent_path()).size(), 1u); // this call's file is gone
}

TEST(PenTapEntry, SegmentsLandOnOneTimeline)
{
    TempDir dir;
    writeAudio(dir / "audio/mono.wav", constant(1, 0.25f), 1);
    writeAudio(dir / "audio/other.wav", constant(1, -0.5f), 1);
    // The sides have opposite signs, so a swap shows as a wrong sign and an average of both as 0.
    std::vector<float> stereo = constant(1, 0.75f, 2);
    for (std::size_t i = 1; i < stereo.size(); i += 2)
        stereo[i] = -0.75f;
    writeAudio(dir / "audio/stereo.wav", stereo, 2);
    // The 48000 samples are labelled 44.1 kHz, so they last about 1.088 s and become 48000 * 48000
    // / 44100, or about 52245 frames.
    writeAudio(dir / "audio/cd.wav", constant(1, 0.25f), 1, 44100);

    struct Case {
        const char* name;
        std::vector<AudioSegment> segments;
        double maxSeconds;
        std::int64_t frames;
        int channels;
        // (frame, channel, value) probes
        std::vector<std::tuple<std::int64_t, int, float>> probes;
    };
    // All mixes start at lesson time 10, so a segment's place is (start - 10) * 48000. One
    // starting at 9.5 loses its first 24000 frames. In the overlap case the second file begins at
    // frame 24000 and ends at 72000. In the stereo case the sound stops at 48000 and resumes at
    // 72000, so frame 60000 lies in the silent gap.
    const Case cases[] = {
        { "starts 0.5 s before the lesson", { { "audio/mono.wav", 9.5 } }, 10, 24000, 1,
            { { 0, 0, 0.25f }, { 23999, 0, 0.25f } } },
        { "runs past the lesson's end", { { "audio/mono.wav", 10.5 } }, 1, 48000, 1,
            { { 23999, 0, 0 }, { 24000, 0, 0.25f } } },
        { "later segment wins the overlap", { { "audio/mono.wav", 10 }, { "audio/other.wav", 10.5 } }, 10,
            72000, 1, { { 23999, 0, 0.25f }, { 24000, 0, -0.5f }, { 71999, 0, -0.5f } } },
        { "mono into both sides of a stereo mix", { { "audio/stereo.wav", 10 }, { "audio/mono.wav", 11.5 } },
            10, 120000, 2,
            { { 0, 0, 0.75f }, { 0, 1, -0.75f }, { 60000, 0, 0 }, { 72000, 0, 0.25f },
                { 72000, 1, 0.25f } } },
        { "resampled to 48 kHz", { { "audio/cd.wav", 10 } }, 10, 52245, 1,
            { { 26000, 0, 0.25f } } }, // 48000 frames at 44.1 kHz
    };
    for (const Case& c : cases) {
        // The second value is an upper limit in frames, not a length to fill: with 10 s allowed,
        // the first case still ends after 24000 frames.
        const MixLayout layout { 10, std::int64_t(c.maxSeconds * kRate) };
        const SampleFile mix = decodeMix(c.segments, dir.path(), layout, std::nullopt, dir.path(), {});
        EXPECT_NEAR(double(mix.frames()), double(c.frames), 2) << c.name; // a resampler may round the end
        EXPECT_EQ(mix.channels(), c.channels) << c.name;
        // read() is indexed by channel first, then by frame within the piece read. The tolerance
        // leaves room for resampling, and the probe in that case is far from both ends, where a
        // filter has settled.
        for (const auto& [frame, channel, value] : c.probes)
            EXPECT_NEAR(mix.read(frame, 1)[std::size_t(channel)][0], value, 1e-3f) << c.name << " @" << frame;
    }
    // A stereo file into a one-channel (analysis) mix gives its left side.
    const SampleFile left
        = decodeMix({ { "audio/stereo.wav", 0 } }, dir.path(), { 0, kRate }, 1, dir.path(), {});
    // An average of the two sides would give 0 here, so 0.75 proves that the left side was taken.
    EXPECT_EQ(left.readMono(100, 1)[0], 0.75f);
}

TEST(PenTapEntry, ResultEndsWithTheLastNarrationAndNotAtAnAbsurdLength)
{
    TempDir dir;
    writeAudio(dir / "audio/a.wav", speechLike(2), 1);
    // The lesson claims 10 hours; the mix ends where the narration ends.
    const auto result = WritingNoiseSuppressor::process(
        { { "audio/a.wav", 0 } }, std::nullopt, dir.path(), { tapStroke(0.5) }, 0, 36000);
    ASSERT_EQ(result.size(), 1u);
    // 2 s give 96000 samples. Ten hours would be 1728000000, almost 7 GB of 32-bit floats.
    EXPECT_EQ(readAudio(dir.path() / result[0].path).size(), std::size_t(2 * kRate));
}

TEST(PenTapEntry, CancelledWorkLeavesNothingBehind)
{
    TempDir dir;
    TempDir scratch;
    writeAudio(dir / "audio/a.wav", speechLike(1), 1);
    // The value is copied into a string because setenv may invalidate the pointer. Afterwards the
    // pointer serves only to tell whether the variable was set at all.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", scratch.path().c_str(), 1);
    // The stop is requested before the call, so the work is cancelled from its very start and the
    // test does not depend on timing.
    std::stop_source stop;
    stop.request_stop();
    const std::vector<AudioSegment> narration { { "audio/a.wav", 0 } };
    const auto result = WritingNoiseSuppressor::process(
        narration, std::nullopt, dir.path(), { tapStroke(0.5) }, 0, 1, stop.get_token());
    // Restored before the first check, since the variable belongs to the whole process and later
    // tests use it too.
    old ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
    EXPECT_EQ(result, narration);
    EXPECT_TRUE(filesIn(scratch.path()).empty());
    // The folder itself must not exist, which is stricter than finding it empty.
    EXPECT_FALSE(fs::exists(dir / "tap-reduced"));
}

// A render that asks for an absurd or an empty range gets the plain narration back (the command
// line refuses such ranges before they reach the suppressor).
TEST(PenTapEntry, AnAbsurdOrEmptyRangeGivesThePlainNarration)
{
    TempDir dir;
    writeAudio(dir / "audio/a.wav", speechLike(1), 1);
    const std::vector<AudioSegment> narration { { "audio/a.wav", 0 } };
    // 1e12 s at 48 kHz is 4.8e16 frames: it still fits a 64-bit count, but no disk could hold the
    // mix. Zero is the other end, a range with nothing in it.
    for (const double duration : { 1e12, 0.0 }) {
        SCOPED_TRACE(duration);
        const auto result = WritingNoiseSuppressor::process(
            narration, std::nullopt, dir.path(), { tapStroke(0.5) }, 0, duration);
        EXPECT_EQ(result, narration);
        // An empty folder is allowed here; only a file left inside it counts as a failure.
        EXPECT_FALSE(fs::exists(dir / "tap-reduced") && !filesIn(dir / "tap-reduced").empty());
    }
}

// Lessons on disk, processed by glyphoryctl as a render would, that must fall back.
TEST(PenTapEntry, FailuresFallBackToThePlainNarrationWithOneWarning)
{
    TempDir dir;
    const std::string prefix = "glyphory-render: warning: writing-noise suppression failed: ";
    const std::string suffix = " — muxing the plain narration\n";
    struct Case {
        const char* name;
        std::vector<AudioSegment> segments;
        std::vector<std::string> extra;
        std::string reason; // empty: no warning at all
    };
    const Case cases[] = {
        { "a listed file is missing", { { "audio/a.wav", 0 }, { "audio/gone.wav", 1 } }, {}, "gone.wav" },
        { "a file has no sound", { { "audio/a.wav", 0 }, { "audio/picture.mp4", 1 } }, {},
            "picture.mp4 has no audio track" },
        { "a path leaves the lesson", { { "audio/a.wav", 0 }, { "../outside.wav", 1 } }, {},
            "\"../outside.wav\"" },
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a lesson of its own, so nothing written for one can affect the next.
        const ProjectBundle bundle = ProjectBundle::create(dir.path(), "lesson" + std::to_string(n++));
        writeAudio(bundle.url() / "audio/a.wav", speechLike(1), 1);
        // Lies beside the lessons and holds real sound, so the case that leaves the lesson is
        // about the path and not about a missing file.
        writeAudio(dir / "outside.wav", speechLike(1), 1);
        // The test pattern source yields video only, so the file opens normally but has no audio
        // stream to decode.
        ASSERT_EQ(runProcess("ffmpeg",
                      { "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                          "testsrc=size=64x64:duration=1", (bundle.url() / "audio/picture.mp4").string() })
                      .exitCode,
            0);
        Project project;
        project.id = Uuid::random();
        project.name = "lesson";
        project.duration = 1;
        project.audioSegments = c.segments;
        bundle.save(project, { tapStroke(0.3), tapStroke(0.6) }, {});

        std::vector<std::string> args { "pen-taps", bundle.url().string() };
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = runCtl(args);
        // The fallback is a success for the command: the failure shows only in the warning on
        // standard error.
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        // The plain narration: the files that exist, as listed.
        std::string plain;
        // Builds the expected listing, one "path, tab, start" line per segment, the start with six
        // decimals. A missing file is left out and so is one outside the lesson, although that one
        // exists. The picture file stays, because it exists even without sound. The first case
        // thus expects only audio/a.wav at 0.000000.
        for (const auto& s : c.segments)
            if (fs::exists(bundle.url() / s.path) && s.path.find("..") == std::string::npos)
                plain += s.path + "\t" + std::to_string(s.startT).substr(0, 8) + "\n";
        EXPECT_EQ(r.out, plain) << c.name;
        if (c.reason.empty()) {
            EXPECT_EQ(r.err, "") << c.name;
        } else {
            // Searching backwards from position 0 can match only at the start, so this is a test
            // for the prefix. With the suffix check below, it pins both ends of the message and
            // leaves the reason free to carry more detail.
            EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << c.name << ": " << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
            EXPECT_TRUE(r.err.ends_with(suffix)) << c.name << ": " << r.err;
        }
        EXPECT_FALSE(
            fs::exists(bundle.url() / "tap-reduced") && !filesIn(bundle.url() / "tap-reduced").empty())
            << c.name;
    }
}

TEST(PenTapEntry, CtlWritesTheCleanedNarrationIntoTheLesson)
{
    TempDir dir;
    const ProjectBundle bundle = ProjectBundle::create(dir.path(), "lesson");
    writeAudio(bundle.url() / "audio/a.wav", speechLike(3), 1);
    Project project;
    project.id = Uuid::random();
    project.name = "lesson";
    project.duration = 3;
    // The segment starts at 2 s, so the strokes at 2.5 and 2.9 fall 0.5 and 0.9 s into the
    // recording. Confusing lesson time with file time would put them elsewhere.
    project.audioSegments = { { "audio/a.wav", 2 } };
    bundle.save(project, { tapStroke(2.5, { 2.9 }) }, {});
    const auto r = runCtl({ "pen-taps", bundle.url().string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.rfind("tap-reduced/mix-", 0), 0u) << r.out;
    // The output is the path, a tab and the start time. Comparing all that follows the path also
    // shows that a single line was printed.
    const std::string path = r.out.substr(0, r.out.find('\t'));
    EXPECT_EQ(r.out.substr(path.size()), "\t2.000000\n");
    EXPECT_EQ(probeAudio(bundle.url() / path), "pcm_f32le,48000,1");
    // The whole recording survives, 144000 samples, although it begins at 2 s and so runs past the
    // project's duration of 3 s.
    EXPECT_EQ(readAudio(bundle.url() / path).size(), std::size_t(3 * kRate));
}

} // namespace
} // namespace glyphory::test
