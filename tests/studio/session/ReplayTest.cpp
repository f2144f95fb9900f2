// The restore's replay of journal entries onto a saved lesson.

#include "studio/session/SessionReplay.h"

#include "tests/studio/session/SessionFixture.h"

#include <cmath>

namespace glyphory::test {

namespace {

// Keeps the strokes' order, so a comparison covers where a stroke ended up as well as whether it
// is there.
std::vector<Uuid> ids(const std::vector<Stroke>& strokes)
{
    std::vector<Uuid> out;
    out.reserve(strokes.size());
    for (const auto& s : strokes)
        out.push_back(s.id);
    return out;
}

} // namespace

TEST(SessionReplay, AppliesEachKindOnce)
{
    // This chapter is both in the saved lesson and twice in the journal, as when a save reached
    // the disk but its entries were not yet cleared. One copy must remain.
    const Chapter chapter { numberedID(100), 2, "Two" };
    const AudioSegment segment { "audio/audio-A-0000.caf", 0.5 };
    const InputEvent event { 1.25, InputEvent::Kind::down, 3, 4, 0, 0.5, std::nullopt, std::nullopt, true };
    MediaSource source { numberedID(200), "media/a.jpg" };
    MediaSource renamed = source;
    renamed.path = "media/b.jpg";
    // Same id as the saved stroke 2, but with 9 points where the saved one has 4, so the point
    // count tells which version survived.
    Stroke redrawn = numberedStroke(2, 9);

    LessonContents lesson;
    lesson.project.chapters = { chapter };
    lesson.project.duration = 10;
    lesson.strokes = { numberedStroke(1), numberedStroke(2) };
    // The durations 8, NaN and 12 meet a saved 10 and must end at 12; the NaN must not stick.
    replaySessionJournal(lesson,
        { chapter, chapter, segment, segment, event, event, source, renamed, redrawn, numberedStroke(3),
            JournalDuration { 8 }, JournalDuration { std::nan("") }, JournalDuration { 12 } });

    EXPECT_EQ(lesson.project.chapters.size(), 1u);
    EXPECT_EQ(lesson.project.audioSegments, std::vector<AudioSegment> { segment });
    EXPECT_EQ(lesson.events, std::vector<InputEvent> { event });
    // One source and one stroke per id: the later entry wins, in place.
    EXPECT_EQ(lesson.project.sources, std::vector<MediaSource> { renamed });
    EXPECT_EQ(ids(lesson.strokes), (std::vector<Uuid> { numberedID(1), numberedID(2), numberedID(3) }));
    EXPECT_EQ(lesson.strokes[1].points.size(), 9u);
    EXPECT_EQ(lesson.project.duration, 12);
}

TEST(SessionReplay, RemovalAndStrokeInEitherOrder)
{
    struct Case {
        const char* name;
        std::vector<JournalEntry> entries;
        std::vector<Uuid> strokes;
    };
    // Saved strokes are 1 and 2. Removing 1 and drawing it again gives 2, 1, because the new
    // stroke goes to the end and not back to its old place. Removing the unknown 9 changes
    // nothing.
    const std::vector<Case> cases = {
        { "removed, then drawn again", { JournalStrokeRemoved { numberedID(1) }, numberedStroke(1) },
            { numberedID(2), numberedID(1) } },
        { "drawn, then removed", { numberedStroke(3), JournalStrokeRemoved { numberedID(3) } },
            { numberedID(1), numberedID(2) } },
        { "removal of a saved stroke", { JournalStrokeRemoved { numberedID(2) } }, { numberedID(1) } },
        { "removal of an unknown id", { JournalStrokeRemoved { numberedID(9) } },
            { numberedID(1), numberedID(2) } },
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh lesson, so no case sees what an earlier one removed or
        // added.
        LessonContents lesson;
        lesson.strokes = { numberedStroke(1), numberedStroke(2) };
        replaySessionJournal(lesson, c.entries);
        EXPECT_EQ(ids(lesson.strokes), c.strokes) << c.name;
    }
}

} // namespace glyphory::test
