// The recording journal's vocabulary: JSON forms of changes, lines and checkpoints, and the one
// rule by which a change alters a lesson.

#include "core/lesson/RecordingChange.h"

#include "tests/core/bundle/BundleFixtures.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

using test::idOf;

// Checks the vocabulary of the recording journal in two halves. The JSON tests encode and decode
// each kind of change, the numbered journal line and the checkpoint, down to exact text, tolerated
// oddities and error messages. The state tests build a RecordingState from a small lesson, feed it
// changes through apply and read the result back from project, contents, stroke and events. Each
// apply works on what the earlier ones left, so the order of calls within a state test matters.
TEST(RecordingChangeJson, EveryKindRoundTripsUnderItsOwnKey)
{
    Project p = test::projectNamed("P");
    const RecordingChange changes[] = {
        ProjectChange { p },
        StrokeChange { test::strokeAt(1, 2) },
        RemovedChange { idOf(1), 3.5 },
        SourceChange { test::sourceOf(3, "media/c.mov") },
        SourceShowChange { SourceShow { 1, idOf(3) } },
        SourceOrderChange { { idOf(3), idOf(4) } },
        ChapterChange { Chapter { idOf(5), 2, "Two" } },
        MagnifierChange { MagnifierSample { 1, true, 0.5, 0.5, 40, 2 } },
        RotationChange { CameraRotationSample { 1, 90 } },
        BackgroundChange { NotesBackground { NotesColor { "#FFFFFF" } } },
        ViewportChange { ViewportSample { 1, idOf(3), 2, 0.4, 0.6 } },
        PlaybackChange { VideoPlaybackSample { 1, idOf(3), 0.5, 1, std::nullopt } },
        LayoutChange { LayoutSample { 1, true, 0.5, std::nullopt } },
        ScrollChange { WebScrollSample { 1, idOf(3), 120, 800 } },
        TitleChange { std::string("Title") },
        DurationChange { 9 },
        EventChange { test::eventAt(1) },
    };
    // Listed in the order of the variant's alternatives, because one index walks both arrays. A
    // new kind needs its key here at the same position as its sample above.
    const char* kinds[] = { "project", "stroke", "removed", "source", "sourceShow", "sourceOrder", "chapter",
        "magnifier", "rotation", "background", "viewport", "playback", "layout", "scroll", "title",
        "duration", "event" };
    // Stops the build when the variant gains an alternative that has no sample above.
    static_assert(std::size(changes) == std::variant_size_v<RecordingChange>);
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(kinds[i]);
        // Ties the position of each sample to the variant's own order, so a sample out of place
        // fails here and not as a confusing key mismatch.
        EXPECT_EQ(changes[i].index(), i);
        const json::Json j = toJson(changes[i]);
        ASSERT_EQ(j.size(), 1u);
        EXPECT_TRUE(j.contains(kinds[i]));
        // Goes through text and not just the JSON value, so number and string formatting take part
        // in the round trip.
        EXPECT_EQ(json::decode<RecordingChange>(json::dumpCompact(j)), changes[i]);
    }
    // Pins the exact text: the fields of a change are stored by position, the id under _0 and the
    // time under _1.
    EXPECT_EQ(json::dumpCompact(toJson(RecordingChange { RemovedChange { idOf(1), 3.5 } })),
        "{\"removed\":{\"_0\":\"01000000-0000-0000-0000-000000000042\",\"_1\":3.5}}");
}

TEST(RecordingChangeJson, DecodingCases)
{
    struct Case {
        const char* text;
        // A change means the text must decode to exactly that value.
        std::optional<RecordingChange> expected; // none: fails
        const char* error = "";
    };
    // Exactly one known kind must be present. An unknown key beside it is ignored, so duration
    // with later decodes, while later alone counts as none and duration with title as two.
    // Optional payloads may be missing or null, but a missing required field fails with its
    // positional key in the message.
    const Case cases[] = {
        { R"({"title":{}})", TitleChange { std::nullopt } },
        { R"({"title":{"_0":null}})", TitleChange { std::nullopt } },
        { R"({"title":{"_0":"T","extra":1}})", TitleChange { std::string("T") } },
        { R"({"background":{}})", BackgroundChange { std::nullopt } },
        { R"({"duration":{"_0":4}})", DurationChange { 4 } },
        { R"({"sourceOrder":{"_0":[]}})", SourceOrderChange { {} } },
        { R"({"duration":{"_0":4},"later":{}})", DurationChange { 4 } },
        { R"({"removed":{"_0":"01000000-0000-0000-0000-000000000042"}})", std::nullopt, "_1" },
        { R"({"duration":{}})", std::nullopt, "_0" },
        { R"({"duration":{"_0":1},"title":{}})", std::nullopt,
            "Invalid number of keys found, expected one." },
        { R"({"later":{}})", std::nullopt, "Invalid number of keys found, expected one." },
        { R"({})", std::nullopt, "Invalid number of keys found, expected one." },
        { R"({"removed":{"_0":"not-a-uuid","_1":1}})", std::nullopt, "UUID" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.expected) {
            EXPECT_EQ(json::decode<RecordingChange>(c.text), *c.expected);
            continue;
        }
        // Caught by hand because the message matters as well as the type; only a fragment of it is
        // compared.
        try {
            json::decode<RecordingChange>(c.text);
            ADD_FAILURE() << "decoded";
        } catch (const json::JsonError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // An empty optional is written by leaving _0 out, not as null, although decoding accepts both
    // forms.
    EXPECT_EQ(json::dumpCompact(toJson(RecordingChange { TitleChange {} })), R"({"title":{}})");
    EXPECT_EQ(json::dumpCompact(toJson(RecordingChange { BackgroundChange {} })), R"({"background":{}})");
}

TEST(RecordingChangeJson, LinesAndCheckpoints)
{
    const RecordingJournalEntry entry { 7, DurationChange { 2 } };
    EXPECT_EQ(json::encodeCompact(entry), R"({"change":{"duration":{"_0":2.0}},"sequence":7})");
    // The sequence covers the full unsigned 64-bit range. Passing through a double would round
    // this value up to 2^64 and lose it.
    EXPECT_EQ(
        json::decode<RecordingJournalEntry>(R"({"sequence":18446744073709551615,"change":{"title":{}}})")
            .sequence,
        UINT64_MAX);
    // Both keys are required, and a negative or fractional sequence is refused instead of being
    // converted.
    for (const char* bad : { R"({"change":{"title":{}}})", R"({"sequence":1})",
             R"({"sequence":-1,"change":{"title":{}}})", R"({"sequence":1.5,"change":{"title":{}}})" }) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(json::decode<RecordingJournalEntry>(bad), json::JsonError);
    }

    const auto lesson = test::lessonNamed("C");
    const RecordingCheckpoint checkpoint { UINT64_MAX, lesson.project, lesson.strokes, lesson.events };
    EXPECT_EQ(json::decode<RecordingCheckpoint>(json::encodeCompact(checkpoint)), checkpoint);
    // Each of the four keys is required: dropping any one of them makes the whole checkpoint fail
    // to decode.
    for (const char* key : { "sequence", "project", "strokes", "events" }) {
        json::Json j = toJson(checkpoint);
        j.erase(key);
        EXPECT_THROW(json::decode<RecordingCheckpoint>(j.dump()), json::JsonError) << key;
    }
}

TEST(RecordingState, StrokesAreKeptByIdAndRaiseTheDuration)
{
    RecordingState s(LessonContents { test::projectNamed("P"), {}, {} }); // duration 12.5
    // Starts at 20, past the 12.5 of the project, so its end must become the new duration.
    Stroke late = test::strokeAt(1, 20);
    s.apply(StrokeChange { late });
    EXPECT_EQ(s.project().duration, late.tEnd);
    Stroke early = test::strokeAt(2, 1);
    s.apply(StrokeChange { early });
    EXPECT_EQ(s.project().duration, late.tEnd); // an earlier stroke leaves it

    // Sending a stroke again under the same id replaces the stored one, so the count stays at two
    // while the colour role changes.
    late.colourRole = ColourRole::mistake;
    s.apply(StrokeChange { late });
    ASSERT_EQ(s.contents().strokes.size(), 2u);
    EXPECT_EQ(s.contents().strokes[1].colourRole, ColourRole::mistake);
    EXPECT_EQ(s.contents().strokes[0].id, early.id); // by tStart, whatever the arrival

    // Removing an id that is not there changes nothing and is not an error.
    s.apply(RemovedChange { idOf(99), 5 });
    EXPECT_EQ(s.contents().strokes, (std::vector<Stroke> { early, late }));
    // A removed stroke stays in the list and only gets its removal time.
    s.apply(RemovedChange { early.id, 5 });
    EXPECT_EQ(s.stroke(early.id)->tRemoved, 5);

    // A duration change can only raise the value: 30 after 40 leaves 40.
    s.apply(DurationChange { 40 });
    s.apply(DurationChange { 30 });
    EXPECT_EQ(s.project().duration, 40);
    // A project change replaces the project outright, so it can lower the duration to 1 even
    // though the stored strokes end later.
    Project shorter = s.project();
    shorter.duration = 1;
    s.apply(ProjectChange { shorter });
    EXPECT_EQ(s.project().duration, 1);
    EXPECT_EQ(s.contents().strokes.size(), 2u); // a project change keeps the strokes
}

TEST(RecordingState, SourcesFollowTheirOrderOnlyWhenOneIsSet)
{
    auto paths = [](const RecordingState& s) {
        std::string out;
        for (const auto& m : s.project().sources)
            out += m.path + " ";
        return out;
    };
    RecordingState s(LessonContents { test::projectNamed("P"), {}, {} }); // a, b
    // Id 11 already belongs to the second source, so b2 takes its place, while the new id 12 goes
    // to the end.
    s.apply(SourceChange { test::sourceOf(11, "b2") });
    s.apply(SourceChange { test::sourceOf(12, "c") });
    EXPECT_EQ(paths(s), "media/a.jpg b2 c ");

    // An empty order is stored as such but moves no source.
    s.apply(SourceOrderChange { {} });
    EXPECT_EQ(s.project().sourceOrder, std::vector<Uuid> {});
    EXPECT_EQ(paths(s), "media/a.jpg b2 c ");

    // Listed sources come first in the given order, 12 then 10; the unlisted 11 follows them.
    s.apply(SourceOrderChange { { idOf(12), idOf(10) } });
    EXPECT_EQ(paths(s), "c media/a.jpg b2 ");
    // The order stays in force for later sources: the unlisted 13 lands at the end, and the resent
    // 11 keeps its place with the new path.
    s.apply(SourceChange { test::sourceOf(13, "d") });
    s.apply(SourceChange { test::sourceOf(11, "b3") });
    EXPECT_EQ(paths(s), "c media/a.jpg b3 d ");
}

TEST(RecordingState, SamplesTitleBackgroundAndEventsAppendOrReplace)
{
    RecordingState s(LessonContents { test::projectNamed("P"), {}, {} });
    // The sample list does not exist until the first sample arrives, which creates it.
    ASSERT_FALSE(s.project().viewport);
    s.apply(ViewportChange { ViewportSample { 1, std::nullopt, 2, 0.5, 0.5 } });
    s.apply(ViewportChange { ViewportSample { 0.5, std::nullopt, 3, 0.5, 0.5 } });
    ASSERT_TRUE(s.project().viewport);
    EXPECT_EQ(s.project().viewport->size(), 2u);
    EXPECT_EQ(s.project().viewport->back().t, 0.5); // no sorting
    // Default values are enough here, since the check is only that each change creates its own
    // list.
    s.apply(MagnifierChange {});
    s.apply(RotationChange {});
    s.apply(PlaybackChange {});
    s.apply(LayoutChange {});
    s.apply(ScrollChange {});
    s.apply(SourceShowChange {});
    s.apply(ChapterChange { Chapter { idOf(21), 3, "More" } });
    const Project& p = s.project();
    EXPECT_TRUE(
        p.magnifier && p.cameraRotation && p.videoPlayback && p.layout && p.webScroll && p.sourceTimeline);
    EXPECT_EQ(p.chapters.size(), 2u);

    s.apply(TitleChange { std::string("T") });
    // Transparent is a background that has been set, which differs from having none.
    s.apply(BackgroundChange { NotesBackground { NotesTransparent {} } });
    EXPECT_EQ(s.project().title, "T");
    EXPECT_TRUE(s.project().notesBackground);
    // An empty optional clears the earlier value; it does not mean "leave unchanged".
    s.apply(TitleChange { std::nullopt });
    s.apply(BackgroundChange { std::nullopt });
    EXPECT_FALSE(s.project().title);
    EXPECT_FALSE(s.project().notesBackground);

    // Events keep their order of arrival, so time 2 stays ahead of time 1, unlike strokes.
    s.apply(EventChange { test::eventAt(2) });
    s.apply(EventChange { test::eventAt(1) });
    EXPECT_EQ(s.events(), (std::vector<InputEvent> { test::eventAt(2), test::eventAt(1) }));
}

} // namespace
} // namespace glyphory
