// Rebuilding an unfinished recording from its checkpoint and journal, and how the bundle's
// loaders choose between the ordinary files, the checkpoint and the replay.

#include "core/lesson/RecordingReplay.h"

#include "tests/core/bundle/BundleFixtures.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

using test::journalLine;

// Checks how a lesson is rebuilt from a base or checkpoint plus the journal lines numbered above
// it, and which of those sources the bundle's loaders use. The fixture gives each test a temporary
// bundle directory and a base lesson; helpers write the journal and checkpoint files that
// replayRecording then reads from the bundle. The first tests call the replay directly, covering
// sequence numbers, line framing, read sizes and errors. The last ones go through the bundle,
// where the marker and checkpoint files decide what is loaded.
class Replay : public ::testing::Test {
protected:
    test::TempDir dir;
    // Must be declared after dir, since members are initialised in order of declaration and this
    // path is built from it.
    ProjectBundle bundle { dir.path() / "L.glyphory" };
    LessonContents base = test::lessonNamed("Base");

    // The directory must exist before the helpers write into it, as most tests never save the
    // bundle.
    void SetUp() override { std::filesystem::create_directories(bundle.url()); }
    // Tests that loop over cases rely on this replacing the text of the case before.
    void journal(const std::string& text) { test::writeFile(bundle.journalURL(), text); }
    void checkpointFile(const RecordingCheckpoint& c)
    {
        test::writeFile(bundle.snapshotURL(), json::encodeCompact(c));
    }
    // Turns the outcome into text so a test can search the message. Only Error is caught; an
    // exception of another type escapes and fails the test.
    std::string replayError(const ReplayLimits& limits = {})
    {
        try {
            replayRecording(bundle, base, std::nullopt, limits);
        } catch (const Error& e) {
            return e.what();
        }
        return "no error";
    }
};

TEST_F(Replay, WithoutJournalGivesTheBaseSortedAndWithoutRepeatedIds)
{
    // Id 1 appears twice and its later entry, starting at 3, wins. Sorting by start then puts id
    // 2, at 1, in front.
    base.strokes = { test::strokeAt(1, 5), test::strokeAt(2, 1), test::strokeAt(1, 3) };
    const auto out = replayRecording(bundle, base, std::nullopt);
    EXPECT_EQ(out.strokes, (std::vector<Stroke> { test::strokeAt(2, 1), test::strokeAt(1, 3) }));
    EXPECT_EQ(out.project, base.project);
    // An empty journal gives the same result as a missing one.
    journal("");
    EXPECT_EQ(replayRecording(bundle, base, std::nullopt), out);
}

TEST_F(Replay, OnlyLinesAboveTheStartingSequenceApply)
{
    auto dur = [](double d) { return RecordingChange { DurationChange { d } }; };
    auto ev = [](double t) { return RecordingChange { EventChange { test::eventAt(t) } }; };
    // The numbers are deliberately out of order and repeated. Each event's time identifies its
    // line, so the resulting event list shows which lines applied and in what order.
    journal(journalLine(0, ev(100)) + journalLine(1, ev(1)) + journalLine(5, ev(5)) + journalLine(6, ev(6))
        + journalLine(7, ev(7)) + journalLine(3, ev(3)) + journalLine(7, ev(77)) + journalLine(8, dur(99)));
    auto times = [](const LessonContents& c) {
        std::vector<double> t;
        for (const auto& e : c.events)
            t.push_back(e.t);
        return t;
    };
    const std::vector<double> baseTimes { 0.5, 1.5 };
    struct Case {
        std::optional<std::uint64_t> checkpointSequence; // none: start from the base
        std::vector<double> added;
    };
    const Case cases[] = {
        { std::nullopt, { 1, 5, 6, 7, 3, 77 } }, // a line numbered 0 never applies
        { 5, { 6, 7, 77 } }, // 3 after 7 is skipped; a repeated 7 applies again
        { UINT64_MAX, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.checkpointSequence.value_or(0));
        std::optional<RecordingCheckpoint> cp;
        // Holds the same content as the base, so the sequence is the only difference between the
        // cases.
        if (c.checkpointSequence)
            cp = RecordingCheckpoint { *c.checkpointSequence, base.project, base.strokes, base.events };
        const auto out = replayRecording(bundle, base, cp);
        auto expected = baseTimes;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(times(out), expected);
        EXPECT_EQ(out.project.duration, c.checkpointSequence == UINT64_MAX ? 12.5 : 99);
    }
}

TEST_F(Replay, TheCheckpointFileWinsOverTheBase)
{
    const auto other = test::lessonNamed("Checkpoint", 1);
    checkpointFile(RecordingCheckpoint { 2, other.project, other.strokes, other.events });
    journal(journalLine(2, TitleChange { std::string("skipped") })
        + journalLine(3, TitleChange { std::string("applied") }));
    const auto out = replayRecording(bundle, base, std::nullopt);
    EXPECT_EQ(out.project.name, "Checkpoint");
    EXPECT_EQ(out.project.title, "applied");
    EXPECT_EQ(out.strokes, other.strokes);

    // A checkpoint that lacks required keys is an error; the replay does not fall back to the
    // base.
    test::writeFile(bundle.snapshotURL(), "{\"sequence\":1}");
    EXPECT_THROW(replayRecording(bundle, base, std::nullopt), Error);
}

TEST_F(Replay, LineFraming)
{
    const std::string title = journalLine(1, TitleChange { std::string("T") });
    const std::string removeFirst = journalLine(2, RemovedChange { test::idOf(9), 4 });
    const std::string add = journalLine(3, StrokeChange { test::strokeAt(9, 1) });
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> title;
    };
    // The line feed is what completes a line. Text after the last one counts as a write that was
    // cut off, even if it happens to parse, so the title stays T and not U.
    const Case cases[] = {
        { "blank lines are skipped", "\n" + title + "\n\n", "T" },
        { "an unfinished last line is ignored", title + R"({"sequence":2,"change":{"title":{"_0":"cut)",
            "T" },
        { "a last line without line feed is ignored even when whole",
            title + R"({"sequence":2,"change":{"title":{"_0":"U"}}})", "T" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal(c.text);
        EXPECT_EQ(replayRecording(bundle, base, std::nullopt).project.title, c.title);
    }

    // A removal applied before the stroke exists does not mark it.
    journal(removeFirst + add);
    const auto out = replayRecording(bundle, base, std::nullopt);
    // The two strokes of the base and the one added by the journal.
    ASSERT_EQ(out.strokes.size(), 3u);
    for (const auto& s : out.strokes)
        EXPECT_FALSE(s.tRemoved);
}

TEST_F(Replay, ALineSplitAcrossReadsIsJoined)
{
    // A project change larger than one 64 KiB read, between two small lines.
    Project big = base.project;
    // At 200000 characters the line spans at least four reads of 65536 bytes.
    big.title = std::string(200000, 'x');
    journal(journalLine(1, DurationChange { 20 }) + journalLine(2, ProjectChange { big })
        + journalLine(3, DurationChange { 30 }));
    // Reads of 7 bytes split the small lines too. The line limit of 1 MiB stays well above the big
    // line, so only the joining is tested.
    for (std::size_t readSize : { std::size_t { 65536 }, std::size_t { 7 } }) {
        const auto out
            = replayRecording(bundle, base, std::nullopt, ReplayLimits { readSize, std::size_t { 1 } << 20 });
        EXPECT_EQ(out.project.title, big.title);
        // The project change in the middle sets the duration back to that of the base, so 30
        // proves that the line after the big one was still found and applied.
        EXPECT_EQ(out.project.duration, 30);
    }
}

TEST_F(Replay, BadLinesFailNamingTheFileAndLine)
{
    const std::string good = journalLine(1, TitleChange { std::string("T") });
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        { "spaces only", good + "   \n", "line 2" },
        { "unknown kind",
            good + "\n"
                + R"({"sequence":2,"change":{"hologram":{}}})"
                  "\n",
            "line 3: Invalid number of keys found, expected one." },
        { "live session line",
            R"({"t":1,"kind":"stroke"})"
            "\n" + good,
            "line 1: Missing required key" },
        { "bad JSON", good + "{oops\n", "line 2" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal(c.text);
        const std::string error = replayError();
        // Every message must name the journal file as well as the line.
        EXPECT_NE(error.find(bundle.journalURL().string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST_F(Replay, AnOverlongLineFailsOnlyOnceItIsComplete)
{
    // Reads of 16 bytes and lines of at most 100, so the long line passes the limit many reads
    // before its end.
    const ReplayLimits small { 16, 100 };
    const std::string good = journalLine(1, TitleChange { std::string("T") });
    const std::string longLine = std::string(5000, ' ');
    journal(good + longLine); // cut off: ignored like any unfinished last line
    EXPECT_EQ(replayError(small), "no error");
    // The same text followed by a line feed is now a complete line, and its length is reported
    // instead of a JSON error.
    journal(good + longLine + "\n" + good);
    const std::string error = replayError(small);
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_NE(error.find("longer than 100 bytes"), std::string::npos) << error;
}

TEST_F(Replay, UnfinishedRecordingTest)
{
    struct Case {
        std::optional<std::string> journal; // none: no file
        bool snapshot;
        bool marker;
        bool expected;
    };
    // A journal with content or an existing checkpoint means unfinished. The marker alone does
    // not, nor does an empty journal.
    const Case cases[] = {
        { std::string(), false, false, false },
        { std::string(), false, true, false },
        { std::nullopt, false, true, false },
        { std::string("x"), false, false, true },
        { std::nullopt, true, false, true },
        { std::string(), true, true, true },
    };
    for (const auto& c : cases) {
        // Starts each case from an empty bundle, so no file of the previous case can decide the
        // result.
        std::filesystem::remove_all(bundle.url());
        std::filesystem::create_directories(bundle.url());
        if (c.journal)
            journal(*c.journal);
        if (c.snapshot)
            std::filesystem::create_directory(bundle.snapshotURL()); // any item of that name counts
        if (c.marker)
            test::writeFile(bundle.recordingMarkerURL(), "");
        EXPECT_EQ(bundle.hasUnfinishedRecording(), c.expected)
            << c.journal.value_or("(none)") << c.snapshot << c.marker;
    }
}

TEST_F(Replay, LoadersChooseFilesCheckpointOrReplay)
{
    // Writes the ordinary files, which the cases without a checkpoint start from.
    bundle.save(base.project, base.strokes, base.events);
    const auto cp = test::lessonNamed("Checkpoint", 1);
    const std::string line = journalLine(1, TitleChange { std::string("journal") });
    struct Case {
        bool snapshot;
        bool marker;
        const char* name;
        std::optional<std::string> title;
    };
    // The marker decides whether the journal is replayed, and the checkpoint decides what the
    // lesson starts from. Without a marker the journal is ignored even though it has content.
    const Case cases[] = {
        { false, false, "Base", std::nullopt }, // the journal is not read
        { false, true, "Base", "journal" },
        { true, false, "Checkpoint", std::nullopt },
        { true, true, "Checkpoint", "journal" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.marker ? " marker" : ""));
        // Clears what the previous case left; removing a file that does not exist is not an error
        // here.
        std::filesystem::remove(bundle.snapshotURL());
        std::filesystem::remove(bundle.recordingMarkerURL());
        journal(line);
        if (c.snapshot)
            checkpointFile(RecordingCheckpoint { 0, cp.project, cp.strokes, cp.events });
        if (c.marker)
            test::writeFile(bundle.recordingMarkerURL(), "");
        const auto loaded = bundle.loadContents();
        EXPECT_EQ(loaded.project.name, c.name);
        EXPECT_EQ(loaded.project.title, c.title);
        // Loading the project alone must make the same choice as loading everything.
        EXPECT_EQ(bundle.loadProject(), loaded.project);
        // The checkpoint lesson has one stroke and the base two, so the count shows that the
        // strokes come from the same place as the project.
        EXPECT_EQ(loaded.strokes.size(), c.snapshot ? 1u : 2u);
    }
}

TEST_F(Replay, ARecordingFixtureLoadsAsTheReplayedLesson)
{
    // What a cut-off recording leaves: old files, marker, checkpoint at 2 and lines up to 4.
    bundle.save(base.project, base.strokes, base.events);
    test::writeFile(bundle.recordingMarkerURL(), "");
    auto cp = test::lessonNamed("Recorded", 1);
    // Starts at 5, so the journal's stroke at 0.25 has to be sorted in front of it.
    cp.strokes[0] = test::strokeAt(30, 5);
    checkpointFile(RecordingCheckpoint { 2, cp.project, cp.strokes, cp.events });
    journal(journalLine(1, TitleChange { std::string("old") })
        + journalLine(2, TitleChange { std::string("old") })
        + journalLine(3, StrokeChange { test::strokeAt(77, 0.25) })
        + journalLine(4, EventChange { test::eventAt(9) }));

    const auto loaded = bundle.loadContents();
    EXPECT_EQ(loaded.project.name, "Recorded");
    EXPECT_FALSE(loaded.project.title);
    ASSERT_EQ(loaded.strokes.size(), 2u);
    EXPECT_EQ(loaded.strokes[0].id, test::idOf(77)); // by tStart
    EXPECT_EQ(loaded.events.size(), cp.events.size() + 1);

    // The command line tool must report the same replayed lesson. It still says unfinished after
    // the load above, because loading leaves the recording files in place.
    const auto ctl = test::runCtl({ "bundle-load", bundle.url().string() });
    EXPECT_EQ(ctl.exitCode, 0) << ctl.err;
    EXPECT_NE(ctl.out.find("name: Recorded\n"), std::string::npos) << ctl.out;
    EXPECT_NE(ctl.out.find("strokes: 2\n"), std::string::npos) << ctl.out;
    EXPECT_NE(ctl.out.find("events: 3\n"), std::string::npos) << ctl.out;
    EXPECT_NE(ctl.out.find("unfinished recording: yes\n"), std::string::npos) << ctl.out;
}

} // namespace
} // namespace glyphory
