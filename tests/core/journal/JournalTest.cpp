/*
 * Drives a recording journal through its life on real lesson folders and checks the files it
 * leaves. Changes are queued with record() and checkpoint(), and the future from synchronize() or
 * finish() has to be waited for before a test reads the journal, the checkpoint or the reports.
 * What loadContents() returns is the final measure: the saved documents, the checkpoint and the
 * journal lines together must give the expected lesson. The failures are provoked with a value
 * that cannot be encoded, with folders put where files belong, and by killing a recording process.
 */
#include "core/lesson/LessonFiles.h"
#include "core/lesson/RecordingReplay.h"
#include "core/recording/RecordingJournal.h"
#include "core/support/AtomicFile.h"

#include "tests/core/journal/JournalFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

// The errors a journal reports, read after a synchronize() or finish() has returned.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> texts;
    RecordingJournal::ErrorCallback callback()
    {
        // The callback keeps a pointer to this object, so the tests declare their Reports before
        // the journal that uses it. The lock allows it to be called from a thread other than the
        // test's.
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            texts.push_back(text);
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return texts.size();
    }
};

// A saved lesson with one stroke and two events, marked as being recorded (the application's part).
ProjectBundle recordingBundle(const TempDir& dir)
{
    ProjectBundle bundle = ProjectBundle::create(dir.path(), "Lesson");
    const LessonContents base = lessonNamed("Lesson", 1);
    bundle.save(base.project, base.strokes, base.events);
    writeFile(bundle.recordingMarkerURL(), "");
    return bundle;
}

// A checkpoint neither restarts the numbering nor removes lines: the journal keeps 1, 2 and 3, and
// the checkpoint says 2 because two changes were queued before it.
TEST(RecordingJournal, NumbersEveryChangeOnceAcrossCheckpoints)
{
    TempDir dir;
    const ProjectBundle bundle = recordingBundle(dir);
    Reports reports;
    auto journal = RecordingJournal::create(bundle, reports.callback());

    journal->record(StrokeChange { numberedStroke(1) });
    journal->record(StrokeChange { numberedStroke(2) }, true);
    Project renamed = bundle.loadProject();
    renamed.title = "checkpointed";
    // The strokes are passed in reverse and without the lesson's saved one: the checkpoint must
    // put them in order, and its list replaces the strokes held so far.
    journal->checkpoint(renamed, { numberedStroke(2), numberedStroke(1) });
    journal->record(EventChange { eventAt(9) });
    journal->synchronize().get();

    std::vector<std::uint64_t> sequences;
    for (const auto& e : journalEntries(bundle))
        sequences.push_back(e.sequence);
    EXPECT_EQ(sequences, (std::vector<std::uint64_t> { 1, 2, 3 }));
    const RecordingCheckpoint checkpoint = readRecordingCheckpoint(bundle.snapshotURL());
    EXPECT_EQ(checkpoint.sequence, 2u);
    EXPECT_EQ(checkpoint.strokes, (std::vector<Stroke> { numberedStroke(1), numberedStroke(2) }));

    const LessonContents loaded = bundle.loadContents();
    EXPECT_EQ(loaded.project.title, "checkpointed");
    EXPECT_EQ(loaded.strokes, (std::vector<Stroke> { numberedStroke(1), numberedStroke(2) }));
    EXPECT_EQ(loaded.events, (std::vector<InputEvent> { eventAt(0.5), eventAt(1.5), eventAt(9) }));
    EXPECT_EQ(reports.count(), 0u);
}

TEST(RecordingJournal, CreationRefusesUnfinishedRecordingsAndUnreadableBundles)
{
    struct Case {
        const char* name;
        std::function<void(const ProjectBundle&)> arrange;
        bool unfinished; // else: some other error
    };
    // One byte in the journal or the mere presence of a checkpoint is enough to count as
    // unfinished. The last two cases are bundles that cannot be read and must give a different
    // error.
    const Case cases[] = {
        { "journal holds one byte", [](const ProjectBundle& b) { writeFile(b.journalURL(), "\n"); }, true },
        { "checkpoint present", [](const ProjectBundle& b) { writeFile(b.snapshotURL(), "{}"); }, true },
        { "no journal file", [](const ProjectBundle& b) { fs::remove(b.journalURL()); }, false },
        { "events that do not decode", [](const ProjectBundle& b) { writeFile(b.eventsURL(), "[{"); },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const ProjectBundle bundle = recordingBundle(dir);
        c.arrange(bundle);
        try {
            // The empty callback is enough, since a refusal arrives as an exception from create().
            RecordingJournal::create(bundle, {});
            ADD_FAILURE() << "created";
        } catch (const ProjectBundleError& e) {
            // A ProjectBundleError is accepted only for the unfinished cases, and another Error
            // only for the rest, so a refusal for the wrong reason fails the test.
            EXPECT_TRUE(c.unfinished) << e.what();
            EXPECT_EQ(e.kind(), ProjectBundleError::Kind::unfinishedRecording);
            EXPECT_EQ(e.url(), bundle.url());
        } catch (const Error& e) {
            EXPECT_FALSE(c.unfinished) << e.what();
        }
    }

    // Without "events.json" the recording starts with no events.
    TempDir dir;
    const ProjectBundle bundle = recordingBundle(dir);
    fs::remove(bundle.eventsURL());
    auto journal = RecordingJournal::create(bundle, {});
    journal->record(EventChange { eventAt(3) });
    journal->finish(bundle.loadProject(), {}).get();
    EXPECT_EQ(bundle.loadContents().events, std::vector<InputEvent> { eventAt(3) });
}

// Once a line fails, synchronize() makes the changes durable by writing a checkpoint instead. It
// therefore still succeeds, while hasFailed() stays true and currentFailure() keeps the cause.
TEST(RecordingJournal, DegradesToCheckpointsAfterTheFirstLineThatCannotBeWritten)
{
    TempDir dir;
    const ProjectBundle bundle = recordingBundle(dir);
    const LessonContents base = bundle.loadContents();
    Reports reports;
    auto journal = RecordingJournal::create(bundle, reports.callback());

    // A removal of an unknown stroke changes nothing, but its non-finite time cannot be encoded.
    const RemovedChange unwritable { numberedId(99), std::nan("") };
    journal->record(StrokeChange { numberedStroke(1) });
    journal->record(unwritable);
    journal->synchronize().get();
    EXPECT_TRUE(journal->hasFailed());
    EXPECT_THROW(std::rethrow_exception(journal->currentFailure()), json::JsonError);
    EXPECT_EQ(reports.count(), 1u);
    // The change that could not be written has its number all the same: the stroke is 1, the
    // failed removal 2.
    EXPECT_EQ(readRecordingCheckpoint(bundle.snapshotURL()).sequence, 2u);

    journal->record(StrokeChange { numberedStroke(2) });
    journal->record(unwritable); // degraded: no line is tried, so no second report
    journal->synchronize().get();
    EXPECT_EQ(reports.count(), 1u);
    const RecordingCheckpoint checkpoint = readRecordingCheckpoint(bundle.snapshotURL());
    EXPECT_EQ(checkpoint.sequence, 4u);
    std::vector<Stroke> expected = base.strokes;
    expected.push_back(numberedStroke(1));
    expected.push_back(numberedStroke(2));
    EXPECT_EQ(checkpoint.strokes, expected);
    // The journal keeps the one line written before the failure; the checkpoint outranks it.
    ASSERT_EQ(journalEntries(bundle).size(), 1u);
    EXPECT_EQ(bundle.loadContents().strokes, expected);

    // The degraded journal finishes like a healthy one; with the marker removed too, the strokes
    // must come from the saved documents.
    journal->finish(checkpoint.project, expected).get();
    EXPECT_EQ(fs::file_size(bundle.journalURL()), 0u);
    EXPECT_FALSE(fs::exists(bundle.snapshotURL()));
    fs::remove(bundle.recordingMarkerURL());
    EXPECT_EQ(bundle.loadContents().strokes, expected);
    EXPECT_EQ(reports.count(), 1u);
}

TEST(RecordingJournal, FinishSavesTheGivenLessonAndThenIgnoresEverything)
{
    TempDir dir;
    const ProjectBundle bundle = recordingBundle(dir);
    Reports reports;
    auto journal = RecordingJournal::create(bundle, reports.callback());

    // The two changes show which side wins at the finish: event 20 must be in the saved lesson,
    // while stroke 5 must not, because the finish is given strokes 6 and 7 only.
    journal->record(EventChange { eventAt(20) });
    journal->record(StrokeChange { numberedStroke(5) });
    journal->synchronize().get();
    const auto lines = journalEntries(bundle);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.back().sequence, 2u);
    Project final = bundle.loadProject();
    final.title = "final";
    // Queued behind the changes: their events count, but the project and strokes are these.
    journal->finish(final, { numberedStroke(7), numberedStroke(6) }).get();

    EXPECT_EQ(fs::file_size(bundle.journalURL()), 0u);
    EXPECT_FALSE(fs::exists(bundle.snapshotURL()));
    const LessonContents saved = bundle.loadContents();
    EXPECT_EQ(saved.project.title, "final");
    EXPECT_EQ(saved.strokes, (std::vector<Stroke> { numberedStroke(6), numberedStroke(7) }));
    EXPECT_EQ(saved.events, (std::vector<InputEvent> { eventAt(0.5), eventAt(1.5), eventAt(20) }));

    // The contents are kept byte for byte, so that even a rewrite with other values by one of the
    // calls below would show.
    const std::string files[]
        = { readFile(bundle.projectURL()), readFile(bundle.strokesURL()), readFile(bundle.eventsURL()) };
    journal->record(StrokeChange { numberedStroke(8) }, true);
    journal->checkpoint(final, {});
    // The calls after the finish must neither throw nor hang: their futures still complete. The
    // second finish passes no strokes, so it would empty the lesson if it were carried out.
    journal->synchronize().get();
    journal->finish(bundle.loadProject(), {}).get();
    EXPECT_EQ(fs::file_size(bundle.journalURL()), 0u);
    EXPECT_FALSE(fs::exists(bundle.snapshotURL()));
    EXPECT_EQ(readFile(bundle.projectURL()), files[0]);
    EXPECT_EQ(readFile(bundle.strokesURL()), files[1]);
    EXPECT_EQ(readFile(bundle.eventsURL()), files[2]);
    EXPECT_EQ(reports.count(), 0u);
}

// A save killed after its commit point, before its files took their places: the journal starts
// from the committed lesson, and its finish moves the cut-off save out of the way before its own.
TEST(RecordingJournal, StartsFromAndFinishesOverASaveKilledAfterItsCommit)
{
    TempDir dir;
    const ProjectBundle bundle = recordingBundle(dir);
    // Three strokes and another title, so the committed lesson cannot be mistaken for the one
    // recordingBundle() saved.
    const LessonContents committed = lessonNamed("Committed", 3);
    writeFile(bundle.url() / ".saving-project.json", encodeProject(committed.project));
    writeFile(bundle.url() / ".saving-strokes.json", encodeStrokes(committed.strokes));
    writeFile(bundle.url() / ".saving-events.json", encodeEvents(committed.events));
    // The marker that makes the save count is written last, after the three files it vouches for.
    writeFile(bundle.url() / ".saving", "");
    Reports reports;
    auto journal = RecordingJournal::create(bundle, reports.callback());

    journal->record(TitleChange { std::string("during") });
    journal->synchronize().get();
    // Only the title is recorded. The strokes and events can be right only if the journal's
    // changes are applied to the committed files and not to the older documents.
    LessonContents expected = committed;
    expected.project.title = "during";
    EXPECT_EQ(bundle.loadContents(), expected);

    expected.project.title = "final";
    journal->finish(expected.project, expected.strokes).get();
    EXPECT_EQ(bundle.loadContents(), expected);
    for (const char* name :
        { ".saving", ".saving-project.json", ".saving-strokes.json", ".saving-events.json" })
        EXPECT_FALSE(fs::exists(bundle.url() / name)) << name;
    // Read straight from the strokes file, since loadContents() would also give the right answer
    // from files still waiting to take their places.
    EXPECT_EQ(readFile(bundle.strokesURL()), encodeStrokes(expected.strokes));
    EXPECT_EQ(reports.count(), 0u);
}

// The finish writes its checkpoint before it saves. When the save then fails, that checkpoint
// already holds the final lesson, so the future succeeds and the failure is only reported.
TEST(RecordingJournal, FinishWhoseSaveFailsSucceedsReportsAndKeepsTheCheckpoint)
{
    TempDir dir;
    const ProjectBundle bundle = recordingBundle(dir);
    Reports reports;
    auto journal = RecordingJournal::create(bundle, reports.callback());
    // A folder where the save's commit marker goes: the save fails before it changes a document.
    fs::create_directories(bundle.url() / ".saving" / "blocker");

    journal->record(StrokeChange { numberedStroke(1) });
    Project final = bundle.loadProject();
    final.title = "final";
    journal->finish(final, { numberedStroke(1) }).get();

    EXPECT_EQ(reports.count(), 1u);
    ASSERT_TRUE(fs::exists(bundle.snapshotURL()));
    // The checkpoint covers the one line still in the journal, which is why the stroke is loaded
    // once and not twice.
    EXPECT_EQ(readRecordingCheckpoint(bundle.snapshotURL()).sequence, 1u);
    const LessonContents loaded = bundle.loadContents();
    EXPECT_EQ(loaded.project.title, "final");
    EXPECT_EQ(loaded.strokes, std::vector<Stroke> { numberedStroke(1) });
    // Finished all the same: nothing more is written.
    journal->record(StrokeChange { numberedStroke(2) });
    journal->synchronize().get();
    EXPECT_EQ(journalEntries(bundle).size(), 1u);
}

// Unlike a failed line, a failed checkpoint loses nothing, because the lines are still in the
// journal. A finish that cannot write its checkpoint throws and leaves the journal open, so it can
// be called again.
TEST(RecordingJournal, CheckpointFailuresLeaveTheJournalHealthyAndFinishRetryable)
{
    TempDir dir;
    const ProjectBundle bundle = recordingBundle(dir);
    Reports reports;
    auto journal = RecordingJournal::create(bundle, reports.callback());
    const Project final = bundle.loadProject();
    // A folder in the checkpoint's place: every checkpoint write fails until it goes.
    fs::create_directories(bundle.snapshotURL() / "blocker");

    journal->record(StrokeChange { numberedStroke(1) });
    journal->checkpoint(final, { numberedStroke(1) });
    journal->record(StrokeChange { numberedStroke(2) });
    journal->synchronize().get();
    // The one report is for the checkpoint; both lines were written, so the journal has not
    // failed.
    EXPECT_EQ(reports.count(), 1u);
    EXPECT_FALSE(journal->hasFailed());
    EXPECT_EQ(journalEntries(bundle).size(), 2u);

    // This failure goes to the caller through the future. The callback does not get it too: the
    // count is still 1 at the end.
    EXPECT_THROW(journal->finish(final, { numberedStroke(1), numberedStroke(2) }).get(), FileError);
    journal->record(StrokeChange { numberedStroke(3) }); // not finished: still recorded
    journal->synchronize().get();
    EXPECT_EQ(journalEntries(bundle).size(), 3u);

    fs::remove_all(bundle.snapshotURL());
    // The last reference goes while the work is queued: the work still runs, and the journal
    // goes away on its own worker thread.
    auto finished = journal->finish(final, { numberedStroke(3) });
    journal.reset();
    finished.get();
    EXPECT_EQ(fs::file_size(bundle.journalURL()), 0u);
    EXPECT_FALSE(fs::exists(bundle.snapshotURL()));
    EXPECT_EQ(bundle.loadContents().strokes, std::vector<Stroke> { numberedStroke(3) });
    EXPECT_EQ(reports.count(), 1u);
}

// The child re-runs this program with "--record" (see main.cpp).
TEST(RecordingJournal, KeepsEveryChangeUpToTheLastSynchronizeWhenKilled)
{
    TempDir dir;
    const ProjectBundle bundle = ProjectBundle::create(dir.path(), "Killed");
    writeFile(bundle.recordingMarkerURL(), "");

    int out[2];
    // Close-on-exec keeps both pipe ends out of the child, except for the copy that the dup2
    // action puts on its standard output.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The link gives the full path of the running program, whatever argv[0] or the working folder
    // is. The argument array points into this string and the next, so both must live until the
    // spawn.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string folder = bundle.url().string();
    char* argv[] = { const_cast<char*>(self.c_str()), const_cast<char*>("--record"),
        const_cast<char*>(folder.c_str()), nullptr };
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);

    // Kill it while it keeps recording, once it has synchronized a few times.
    FILE* reader = ::fdopen(out[0], "r");
    std::uint32_t lastSynced = 0;
    char line[64];
    for (int reports = 0; reports < 6 && std::fgets(line, sizeof line, reader); ++reports)
        lastSynced = static_cast<std::uint32_t>(std::strtoul(line, nullptr, 10));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::fclose(reader);
    // Killed by a signal, not ended by itself: otherwise the child would have had the chance to
    // close its journal in order.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(lastSynced, 30u);

    // Every change up to the last synchronize, and after it only a gapless run of later ones.
    const LessonContents loaded = bundle.loadContents();
    // More than 30 is allowed: changes after the last synchronize may have reached the disk before
    // the kill.
    ASSERT_GE(loaded.strokes.size(), lastSynced);
    // Stroke n must be at index n - 1, so a missing, repeated or misplaced change stops the test
    // at the first wrong number.
    for (std::uint32_t n = 1; n <= loaded.strokes.size(); ++n)
        ASSERT_EQ(loaded.strokes[n - 1], numberedStroke(n, 40)) << n;
}

} // namespace
} // namespace glyphory::test
