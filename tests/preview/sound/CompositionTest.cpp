// The raw narration and the processed sound as timelines: placement of the segments, what is
// skipped and logged, the cache hit, and a cached file that cannot be read.

#include "preview/model/PreviewCollaborators.h"
#include "preview/sound/PreviewAudioCache.h"
#include "preview/sound/PreviewAudioComposition.h"
#include "tests/preview/sound/SoundFixtures.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace glyphory::preview {
namespace {

namespace fs = std::filesystem;
using namespace glyphory::test;

// Collects log lines for the tests. The function it hands out keeps a pointer to this object, so
// the Log must stay in place and outlive every call that may still write to it.
struct Log {
    std::vector<QString> lines;
    PreviewAudioLog function()
    {
        return [this](const QString& line) { lines.push_back(line); };
    }
    // Matches only the start of a line, so the tests do not depend on the path or reason that
    // follows.
    int count(const QString& prefix) const
    {
        return int(std::count_if(
            lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }));
    }
};

TEST(RawNarration, SegmentsPlayFromTheEarliestStartEachCutAtTheNextAtItsOwnGain)
{
    TempDir dir;
    // The segments are listed out of order on purpose: the earliest start, 10, becomes time 0 of
    // the timeline, wherever it stands in the list.
    const fs::path bundle = narratedLesson(dir.path(), 20,
        { { "audio/b.wav", 12 }, { "audio/a.wav", 10 }, { "audio/same1.wav", 15 }, { "audio/same2.wav", 15 },
            { "audio/missing.wav", 17 }, { "../outside.wav", 18 }, { "audio/last.wav", 19 } });
    writeSound(bundle / "audio/a.wav", atLoudness(tone(3, 0.5), -26)); // cut at 12
    writeSound(bundle / "audio/b.wav", atLoudness(tone(1, 0.5), -10));
    writeSound(bundle / "audio/same1.wav", tone(1, 0.1));
    writeSound(bundle / "audio/same2.wav", atLoudness(tone(1, 0.5), -16));
    writeSound(dir / "outside.wav", tone(1, 0.1));
    writeSound(bundle / "audio/last.wav", atLoudness(tone(4, 0.5), -20)); // ends past the lesson

    Log log;
    const RawNarrationPlan plan = composeRawNarration(bundle, true, dir / "cache", log.function());
    ASSERT_EQ(plan.timeline.tracks.size(), 1u);
    const auto& clips = plan.timeline.tracks[0].clips;
    ASSERT_EQ(clips.size(), 4u);
    struct Expect {
        const char* file;
        double at;
        double length;
        double gainDb;
    };
    // Each place is the start less 10, and each gain is what brings the file to -16 LUFS: -26
    // needs +10 dB, -10 needs -6 dB. The first of the two segments at 15 is cut at once by the
    // second, so it has no length and gives no clip.
    const Expect expected[]
        = { { "a.wav", 0, 2, 10 }, { "b.wav", 2, 1, -6 }, { "same2.wav", 5, 1, 0 }, { "last.wav", 9, 4, 4 } };
    for (std::size_t i = 0; i < clips.size(); ++i) {
        EXPECT_EQ(clips[i].file.filename(), expected[i].file);
        EXPECT_NEAR(clips[i].at, expected[i].at, 1e-9) << i;
        EXPECT_NEAR(clips[i].length, expected[i].length, 1e-3) << i;
        // The clip's gain is a linear factor, so it is turned into decibels before comparing.
        EXPECT_NEAR(20 * std::log10(clips[i].gain), expected[i].gainDb, 0.15) << i;
    }
    EXPECT_NEAR(plan.length, 13, 1e-3); // the last segment ends past duration − first
    EXPECT_NEAR(plan.timeline.duration, 13, 1e-3);
    EXPECT_FALSE(plan.cacheFile);
    EXPECT_EQ(log.count(QStringLiteral("Raw narration unavailable: ")), 2) << "missing and outside";

    // No segment that plays: the build fails.
    const fs::path silent = narratedLesson(dir / "s", 5, { { "audio/none.wav", 0 } });
    // One lesson names a file that does not exist and the next has no segments at all. Both throw
    // instead of returning an empty plan, so callers have to handle the error.
    EXPECT_THROW(composeRawNarration(silent, true, dir / "cache", log.function()), Error);
    const fs::path bare = narratedLesson(dir / "b", 5, {});
    EXPECT_THROW(composeRawNarration(bare, true, dir / "cache", log.function()), Error);
}

TEST(RawNarration, TheCachedProcessedSoundWinsAndAnUnreadableOneIsRemoved)
{
    TempDir dir;
    const fs::path bundle = narratedLesson(dir.path(), 4, { { "audio/a.wav", 1 } });
    writeSound(bundle / "audio/a.wav", atLoudness(tone(2, 0.5), -26));
    const fs::path folder = dir / "preview-audio";
    const fs::path url = previewAudioCacheURL(folder, bundle, false);

    media::AudioTimeline processed;
    processed.tracks.push_back({ { media::AudioClip { bundle / "audio/a.wav", 0, 0, 2, 1, 1 } }, 1 });
    // The lesson's 4 s less the first start at 1, the length its sound has when counted from the
    // first segment.
    processed.duration = 3;
    Log log;
    ASSERT_TRUE(exportPreviewAudio(processed, url, log.function()));
    const RawNarrationPlan hit = composeRawNarration(bundle, false, folder, log.function());
    ASSERT_TRUE(hit.cacheFile);
    EXPECT_EQ(*hit.cacheFile, url);
    EXPECT_NEAR(hit.length, 3, 0.03);
    EXPECT_EQ(log.count(QStringLiteral("Preview audio processed cache hit")), 1);
    // The other pen-tap setting has no file yet.
    EXPECT_FALSE(composeRawNarration(bundle, true, folder, log.function()).cacheFile);

    // The name depends on the bundle's files and not on what the cached file holds, so the same
    // call still finds this broken one.
    writeFile(url, "not an m4a at all");
    const RawNarrationPlan composed = composeRawNarration(bundle, false, folder, log.function());
    EXPECT_FALSE(composed.cacheFile);
    EXPECT_EQ(composed.timeline.tracks.at(0).clips.size(), 1u);
    // The removal matters because an export keeps any file already at its target: a broken one
    // left here would block the good one for as long as the lesson stays the same.
    EXPECT_FALSE(fs::exists(url));
    EXPECT_EQ(log.count(QStringLiteral("Preview audio cache unreadable, removed: ")), 1);
}

TEST(ProcessedAudio, NormalisedSegmentsFromTheScenesStartPaddedToItsLength)
{
    TempDir dir;
    // The empty file at 2 lies inside the first segment and the outside one at 4 inside the third,
    // so a skipped segment that still cut its neighbour would show up in the lengths.
    const fs::path bundle = narratedLesson(dir.path(), 8,
        { { "audio/a.wav", 1 }, { "audio/empty.wav", 2 }, { "audio/b.wav", 3 }, { "../outside.wav", 4 } });
    writeSound(bundle / "audio/a.wav", atLoudness(tone(3, 0.5), -30)); // cut at 3
    writeFile(bundle / "audio/empty.wav", "");
    writeSound(bundle / "audio/b.wav", atLoudness(tone(2, 0.5), -12));
    const PreviewSceneResult loaded = buildPreviewScene(bundle, RenderOptions::Orientation::landscape);
    ASSERT_NEAR(loaded.scene->startT(), 1, 1e-9);

    Log log;
    const auto timeline
        = composeProcessedAudio(*loaded.scene, loaded.scene->audioSegments(), false, log.function());
    ASSERT_TRUE(timeline);
    ASSERT_EQ(timeline->tracks.size(), 1u) << "video sound adds no track without video sources";
    const auto& clips = timeline->tracks[0].clips;
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_NEAR(clips[0].at, 0, 1e-9);
    // From 1 to the next playable start at 3. Had the empty segment at 2 counted, this would be 1
    // s.
    EXPECT_NEAR(clips[0].length, 2, 1e-3);
    EXPECT_NEAR(clips[1].at, 2, 1e-9);
    for (const auto& clip : clips) {
        // Unlike the raw narration, which corrects the level with a gain on each clip, the level
        // is already in the copied file. A gain on top would apply it twice.
        EXPECT_EQ(clip.gain, 1.0f);
        EXPECT_EQ(clip.file.extension(), ".caf") << "the normalised copy";
        EXPECT_NEAR(loudnessOf(readSound(clip.file)), -16, 0.5);
    }
    // The last clip ends 4 s in, but the timeline runs on for the scene's whole length.
    EXPECT_NEAR(timeline->duration, loaded.scene->duration(), 1e-9);
    EXPECT_EQ(log.count(QStringLiteral("Raw narration unavailable: ")), 1);

    // Nothing playable and no video sound: none.
    const fs::path quiet = narratedLesson(dir / "q", 3, { { "audio/empty.wav", 0 } });
    writeFile(quiet / "audio/empty.wav", "");
    const PreviewSceneResult q = buildPreviewScene(quiet, RenderOptions::Orientation::landscape);
    // With nothing to play the result is empty, where composeRawNarration throws; callers must
    // check it before use.
    EXPECT_FALSE(composeProcessedAudio(*q.scene, q.scene->audioSegments(), true, log.function()));
}

} // namespace
} // namespace glyphory::preview
