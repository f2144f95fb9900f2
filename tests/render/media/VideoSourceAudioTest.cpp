// The sound of source videos: where each playback sample's sound lands on the timeline, and a
// whole lesson mixed to WAV, checked with ffmpeg's silencedetect and astats.

#include "render/media/VideoSourceAudio.h"
#include "render/media/AudioMixer.h"

#include "core/lesson/LessonFiles.h"
#include "core/media/FFmpeg.h"
#include "tests/render/media/MediaFixtures.h"

#include <gtest/gtest.h>

#include <regex>

namespace glyphory::media {
namespace {

using test::ffmpeg;

// Keeps only the low eight bits of `n`, so 1 and 257 would give the same id. The tests use 1 and 2
// for sources and 100 for the project.
Uuid id(int n)
{
    Uuid u;
    u.bytes[15] = std::uint8_t(n);
    return u;
}

// A movie with 10 s of sound (exact, uncompressed) and a small picture.
void makeMovie(const std::filesystem::path& file, int frequency, const std::string& audioCodec = "pcm_s16le")
{
    // Both inputs last 10 s and `-shortest` ends the file with the shorter stream. The PCM default
    // keeps the sound's length exact, which the placement tests need to compare lengths to 1 ms.
    ffmpeg({ "-f", "lavfi", "-i", "color=c=gray:s=32x32:r=10:d=10", "-f", "lavfi", "-i",
        "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=10", "-c:v", "libx264",
        "-preset", "ultrafast", "-c:a", audioCodec, "-shortest", file.string() });
}

// Source number i gets `id(i)` and the path `media/clip<i>.mov`, so a playback sample naming
// `id(2)` needs `sources` to be at least 2 and a matching file in the bundle.
Project lesson(std::vector<VideoPlaybackSample> playback, int sources = 1)
{
    Project p;
    p.id = id(100);
    p.name = "Lesson";
    // Both flags are set because the sound is left out when `videoSoundChosen` is false, even with
    // `videoSound` true. The test for switched-off sound clears just this one.
    p.videoSoundChosen = true;
    p.videoSound = true;
    for (int i = 1; i <= sources; ++i)
        p.sources.push_back(MediaSource {
            .id = id(i), .path = "media/clip" + std::to_string(i) + ".mov", .kind = SourceKind::video });
    p.videoPlayback = std::move(playback);
    return p;
}

class VideoSoundPlacement : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test encodes its own movie. The
    // second clip is a plain copy, which saves an encode and is enough because these tests look at
    // times and tracks, not at the sound itself.
    void SetUp() override
    {
        std::filesystem::create_directories(dir / "media");
        makeMovie(dir / "media" / "clip1.mov", 440);
        std::filesystem::copy_file(dir / "media" / "clip1.mov", dir / "media" / "clip2.mov");
    }
    test::TempDir dir;
};

TEST_F(VideoSoundPlacement, EachSampleBecomesTheClipItPlays)
{
    // The expected path is compared for equality, so it is resolved first. A temporary folder
    // reached through a symbolic link would otherwise give a different spelling of the same file.
    const auto movie = std::filesystem::canonical(dir / "media" / "clip1.mov");
    struct Case {
        const char* what;
        std::vector<VideoPlaybackSample> samples;
        double startT;
        double duration;
        std::vector<AudioClip> clips;
    };
    // `muted` has three states: unset, true and false. Leaving out the argument gives the unset
    // one, which must play just as false does.
    const auto sample = [](double t, double mediaTime, double rate, std::optional<bool> muted = {}) {
        return VideoPlaybackSample { t, id(1), mediaTime, rate, muted };
    };
    // Expected clips read file, place on the timeline, start in the source, length and rate, with
    // the length in timeline seconds. At rate 2 from 1 to 4 the length is therefore 3, though 6 s
    // of source are read. With the window starting at 2, a movie begun at 1 is already 1 s in, so
    // the clip sits at 0 and starts at source 1. Media time -1 reaches the sound after 1 s, which
    // leaves 4 of the 5 s. Media time 8 leaves 2 s of the movie's 10.
    const Case cases[] = {
        { "rate 2 for 3 s reads 6 s", { sample(1, 0, 2), sample(4, 0, 0) }, 0, 12,
            { { movie, 1, 0, 3, 2 } } },
        { "rate 1 for 3 s", { sample(1, 2, 1), sample(4, 0, 0) }, 0, 12, { { movie, 1, 2, 3, 1 } } },
        { "paused and muted stay silent, unset mute plays",
            { sample(0, 0, 0), sample(1, 1, 1, true), sample(2, 2, 1, false), sample(3, 0, 0) }, 0, 12,
            { { movie, 2, 2, 1, 1 } } },
        { "cut at the lesson's start", { sample(1, 0, 1) }, 2, 5, { { movie, 0, 1, 5, 1 } } },
        { "stops where the sound ends", { sample(0, 8, 1) }, 0, 12, { { movie, 0, 8, 2, 1 } } },
        { "starts when the movie reaches its sound", { sample(0, -1, 1) }, 0, 5, { { movie, 1, 0, 4, 1 } } },
        { "equal times: the later sample plays", { sample(2, 0, 1), sample(2, 5, 1) }, 0, 4,
            { { movie, 2, 5, 2, 1 } } },
        { "times off the clock are ignored",
            { sample(1, std::nan(""), 1), sample(2, 0, std::numeric_limits<double>::infinity()) }, 0, 4, {} },
    };
    for (const auto& c : cases) {
        AudioTimeline timeline;
        const int added = addVideoSourceAudio(timeline, lesson(c.samples), dir.path(), c.startT, c.duration);
        if (c.clips.empty()) {
            EXPECT_EQ(added, 0) << c.what;
            continue;
        }
        // These assertions end the whole test, not just the case, because the lines below index
        // into the track and its clips.
        ASSERT_EQ(added, 1) << c.what;
        ASSERT_EQ(timeline.tracks.size(), 1u);
        EXPECT_EQ(timeline.tracks[0].volume, kVideoSourceVolume);
        ASSERT_EQ(timeline.tracks[0].clips.size(), c.clips.size()) << c.what;
        for (std::size_t i = 0; i < c.clips.size(); ++i) {
            const AudioClip& got = timeline.tracks[0].clips[i];
            const AudioClip& want = c.clips[i];
            EXPECT_EQ(got.file, want.file) << c.what;
            EXPECT_NEAR(got.at, want.at, 1e-9) << c.what;
            EXPECT_NEAR(got.sourceStart, want.sourceStart, 1e-9) << c.what;
            // Where the clip stops with the movie's sound, its length depends on the duration
            // found in the file, so it gets 1 ms of slack. Places and source starts follow from
            // the sample times and are held to 1e-9.
            EXPECT_NEAR(got.length, want.length, 1e-3) << c.what;
            EXPECT_EQ(got.rate, want.rate) << c.what;
        }
    }
}

TEST_F(VideoSoundPlacement, OffEmptyTwoSourcesAndUnsafePaths)
{
    AudioTimeline timeline;
    Project off = lesson({ { 0, id(1), 0, 1, {} } });
    off.videoSoundChosen = false;
    EXPECT_EQ(addVideoSourceAudio(timeline, off, dir.path(), 0, 10), 0);
    // A window of zero length has nothing to play. The same timeline serves both calls, so the
    // check below shows that neither left an empty track behind.
    EXPECT_EQ(addVideoSourceAudio(timeline, lesson({ { 0, id(1), 0, 1, {} } }), dir.path(), 0, 0), 0);
    EXPECT_TRUE(timeline.tracks.empty());

    // Both sources play from time 0, so their sounds overlap. Each gets a track of its own, and
    // the return value counts 2.
    EXPECT_EQ(addVideoSourceAudio(
                  timeline, lesson({ { 0, id(1), 0, 1, {} }, { 0, id(2), 0, 1, {} } }, 2), dir.path(), 0, 5),
        2);
    ASSERT_EQ(timeline.tracks.size(), 2u);
    EXPECT_EQ(timeline.tracks[1].volume, kVideoSourceVolume);

    // A path that climbs out of the bundle, an absolute path and a missing file must all throw.
    // The absolute one names a movie that exists inside the bundle, so it is refused for its form
    // and not for its target.
    for (const std::string& path : std::vector<std::string> {
             "../clip1.mov", (dir / "media" / "clip1.mov").string(), "media/missing.mov" }) {
        Project p = lesson({ { 0, id(1), 0, 1, {} } });
        p.sources[0].path = path;
        AudioTimeline t;
        EXPECT_THROW(addVideoSourceAudio(t, p, dir.path(), 0, 5), ffmpeg::MediaError) << path;
    }
}

// Sounding stretches of a WAV as ffmpeg's silencedetect sees them.
std::vector<std::pair<double, double>> soundingSpans(const std::filesystem::path& wav, double length)
{
    // The filter reports through ffmpeg's log, and the null output throws the audio away. Silences
    // shorter than 0.2 s are not reported; the gaps in the mixed lesson last 1 s each.
    const std::string report = test::ffmpegReport(
        { "-i", wav.string(), "-af", "silencedetect=noise=-50dB:d=0.2", "-f", "null", "-" });
    std::vector<double> starts, ends;
    // The optional minus matters because a silence at the very beginning can be reported with a
    // start slightly below zero.
    const std::regex line(R"(silence_(start|end): (-?[0-9.]+))");
    for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it)
        ((*it)[1] == "start" ? starts : ends).push_back(std::stod((*it)[2]));
    // Sound runs from the start or a silence end to the next silence start.
    std::vector<std::pair<double, double>> spans;
    // The file is taken to begin with sound. If it begins with silence, the first start is at
    // about 0 and the empty span is dropped. For starts 0, 3, 6, 9 and ends 1, 4, 7, 10 the loop
    // gives 1–3, 4–6 and 7–9.
    double from = 0;
    bool sounding = true;
    std::size_t si = 0, ei = 0;
    while (si < starts.size()) {
        if (sounding) {
            if (starts[si] > from + 0.0001)
                spans.push_back({ from, starts[si] });
            ++si;
            sounding = false;
        } else if (ei < ends.size()) {
            from = ends[ei++];
            sounding = true;
        } else {
            break;
        }
    }
    // The loop stops when the starts run out, which can leave the last silence open. Its end is
    // taken here; in the example that is 10, and the span 10–12 follows. An end reported at the
    // end of the file gives no further span.
    if (!sounding && ei < ends.size()) {
        from = ends[ei++];
        sounding = true;
    }
    if (sounding && from < length - 0.0001)
        spans.push_back({ from, length });
    return spans;
}

// A value missing from the report stays 0. A level of `-inf` does not match the pattern either, so
// silence also leaves 0, far from the -24 dB the mix test expects.
struct Stats {
    double rmsDb = 0;
    double zeroCrossingRate = 0;
};

// Measures the left channel alone, so that the report holds one set of figures and the first match
// is the right one.
Stats statsBetween(const std::filesystem::path& wav, double from, double to)
{
    const std::string report = test::ffmpegReport({ "-i", wav.string(), "-af",
        "pan=mono|c0=c0,atrim=" + std::to_string(from) + ":" + std::to_string(to)
            + ",astats=measure_overall=none:measure_perchannel=RMS_level+Zero_crossings_rate",
        "-f", "null", "-" });
    Stats s;
    std::smatch m;
    if (std::regex_search(report, m, std::regex(R"(RMS level dB: (-?[0-9.]+))")))
        s.rmsDb = std::stod(m[1]);
    if (std::regex_search(report, m, std::regex(R"(Zero crossings rate: ([0-9.]+))")))
        s.zeroCrossingRate = std::stod(m[1]);
    return s;
}

// Goes through the command-line tool from a bundle on disk to a finished WAV, then measures that
// with outside tools. The two tones differ so that the zero crossings also tell which clip is
// heard.
TEST(VideoSoundMix, ALessonsVideoSoundLandsWhereItWasPlayed)
{
    test::TempDir dir;
    const auto bundle = dir / "lesson.glyphory";
    std::filesystem::create_directories(bundle / "media");
    makeMovie(bundle / "media" / "clip1.mov", 440, "aac");
    makeMovie(bundle / "media" / "clip2.mov", 880, "aac");
    // Clip 1: plays 1–3, paused 3–4, twice as fast 4–6 (source 2–6), muted 6–7, plays 7 until
    // its sound ends at 9. Clip 2: half speed from 10 to the lesson's end at 12.
    Project p = lesson({ { 1, id(1), 0, 1, {} }, { 3, id(1), 2, 0, {} }, { 4, id(1), 2, 2, {} },
                           { 6, id(1), 6, 1, true }, { 7, id(1), 8, 1, {} }, { 10, id(2), 0, 0.5, {} } },
        2);
    // The lesson's end is what stops clip 2: from 10 to 12 at half speed it uses just 1 s of its
    // 10 s.
    p.duration = 12;
    test::writeFile(bundle / "project.json", encodeProject(p));

    const auto wav = dir / "sound.wav";
    const auto r = test::runCtl({ "video-sound", bundle.string(), "-o", wav.string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto probe = test::runProcess("ffprobe",
        { "-v", "error", "-show_entries", "stream=sample_rate,channels,duration", "-of", "csv=p=0",
            wav.string() });
    EXPECT_EQ(probe.out, "48000,2,12.000000\n");

    // About 21 ms, the slack allowed at each edge of a span.
    const double frame = 1024.0 / 48000; // one audio frame
    const std::vector<std::pair<double, double>> expected { { 1, 3 }, { 4, 6 }, { 7, 9 }, { 10, 12 } };
    const auto spans = soundingSpans(wav, 12);
    // The spans are compared by index below, so a wrong count ends the test here and prints the
    // raw silence report.
    ASSERT_EQ(spans.size(), expected.size()) << test::ffmpegReport(
        { "-i", wav.string(), "-af", "silencedetect=noise=-50dB:d=0.2", "-f", "null", "-" });
    for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_NEAR(spans[i].first, expected[i].first, frame) << "span " << i;
        EXPECT_NEAR(spans[i].second, expected[i].second, frame) << "span " << i;
    }

    // The tone is -18 dBFS peak (-21 dB RMS) in the movie and plays at -3 dB; speed changes
    // keep the pitch (zero crossings of 440 Hz: 880 per second, 880 Hz: 1760).
    struct Check {
        double from, to, zcr;
    };
    // Each window stays half a second inside its span, away from the edges. Together they cover
    // rates 1, 2 and 0.5. If double speed raised the pitch, the second would read 1760 crossings
    // per second instead of 880.
    const Check checks[]
        = { { 1.5, 2.5, 880.0 / 48000 }, { 4.5, 5.5, 880.0 / 48000 }, { 10.5, 11.5, 1760.0 / 48000 } };
    for (const auto& c : checks) {
        const Stats s = statsBetween(wav, c.from, c.to);
        EXPECT_NEAR(s.rmsDb, -24.0, 0.5) << c.from;
        EXPECT_NEAR(s.zeroCrossingRate, c.zcr, c.zcr * 0.02) << c.from;
    }
}

TEST(AudioMixer, SaturatesTimesAndSkipsUnplayableRates)
{
    // 1.5 s at 48000 is 72000 frames. Negative times and NaN give 0, and huge ones stop at 2^53,
    // up to which a double holds every whole number exactly.
    EXPECT_EQ(framesIn(1.5, 48000), 72000);
    EXPECT_EQ(framesIn(-3, 48000), 0);
    EXPECT_EQ(framesIn(std::nan(""), 48000), 0);
    EXPECT_EQ(framesIn(1e300, 48000), std::int64_t(1) << 53);

    test::TempDir dir;
    makeMovie(dir / "clip.mov", 440);
    AudioTimeline timeline;
    timeline.duration = 0.5;
    // Neither clip may be heard: the first has a rate too small to play, and the second ends long
    // before time 0. Their extreme times must not upset the frame arithmetic either.
    timeline.tracks.push_back(
        { { { dir / "clip.mov", 0, 0, 1e300, 1e-9 }, { dir / "clip.mov", -1e300, 0, 0.1, 1 } }, 1 });
    AudioMixer mixer(timeline);
    EXPECT_EQ(mixer.totalFrames(), 24000);
    // Filled with ones, so the zeros checked below must have been written by the mixer. It is
    // asked for 48000 frames but has 24000, which are the first 48000 interleaved values.
    std::vector<float> out(48000 * 2, 1.0f);
    EXPECT_EQ(mixer.read(out.data(), 48000), 24000);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 48000, [](float v) { return v == 0; }));
    EXPECT_EQ(mixer.read(out.data(), 10), 0);
}

} // namespace
} // namespace glyphory::media

namespace glyphory::media {
namespace {

TEST(AudioMixer, FastRatesAreStretchedRatherThanFailingTheMix)
{
    // One stretch stage covers at most a hundredfold; faster clips are stretched in stages.
    test::TempDir dir;
    makeMovie(dir / "clip.mov", 440);
    for (const double rate : { 150.0, 256.0 }) {
        AudioTimeline timeline;
        // Gives 1440 frames. At rate 150 they use 4.5 s of the movie and at 256 they use 7.68 s,
        // so both stay within its 10 s of sound.
        timeline.duration = 0.03;
        timeline.tracks.push_back({ { { dir / "clip.mov", 0, 0, 0.03, rate } }, 1 });
        AudioMixer mixer(timeline);
        std::vector<float> out(std::size_t(mixer.totalFrames()) * 2);
        std::int64_t got = 0;
        ASSERT_NO_THROW(got = mixer.read(out.data(), mixer.totalFrames())) << rate;
        EXPECT_EQ(got, 1440) << rate;
        EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float v) { return std::abs(v) > 0.01f; })) << rate;
    }
}

TEST(AudioMixer, StartingMidwayGivesTheSameSamplesAsReadingThrough)
{
    test::TempDir dir;
    makeMovie(dir / "clip.mov", 440);
    AudioTimeline timeline;
    timeline.duration = 3;
    timeline.tracks.push_back({ { { dir / "clip.mov", 0.5, 1.25, 2, 1 } }, 0.5f });

    AudioMixer whole(timeline);
    std::vector<float> all(std::size_t(whole.totalFrames()) * 2);
    std::int64_t got = 0;
    // Reads until the mixer returns 0. The buffer holds exactly the timeline, so the last full
    // request of 4096 frames has room for just 640 and relies on the mixer stopping at the end.
    while (const auto n = whole.read(all.data() + got * 2, 4096))
        got += n;
    ASSERT_EQ(got, 144000);
    EXPECT_EQ(all[2 * 23999], 0.0f); // silent before the clip
    // The clip starts at 0.5 s, frame 24000. The next 1000 frames hold 2000 values, and they must
    // not all be zero.
    EXPECT_NE(std::count(all.begin() + 2 * 24000, all.begin() + 2 * 25000, 0.0f), 2000);

    // The starts cover the beginning, the silence before the clip, a point inside it, and the last
    // frame, which lies after the clip's end at frame 120000.
    for (const std::int64_t start : { 0, 12345, 60001, 143999 }) {
        AudioMixer later(timeline, {}, start);
        std::vector<float> tail(std::size_t(144000 - start) * 2);
        ASSERT_EQ(later.read(tail.data(), 144000), 144000 - start);
        double worst = 0;
        for (std::size_t i = 0; i < tail.size(); ++i)
            worst = std::max(worst, double(std::abs(tail[i] - all[std::size_t(start) * 2 + i])));
        EXPECT_LT(worst, 1e-6) << start;
    }
}

} // namespace
} // namespace glyphory::media
