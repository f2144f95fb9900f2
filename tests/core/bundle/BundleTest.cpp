// The lesson bundle on real folders: unique names, saving and loading, the commit of the three
// documents, the locked update, and a save killed part-way.

#include "core/lesson/LessonFiles.h"
#include "core/lesson/ProjectBundle.h"
#include "core/lesson/StrokesEncoder.h"
#include "core/support/AtomicFile.h"

#include "tests/core/bundle/BundleFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable; spawnWithPipe hands it to posix_spawn
// so that a child runs with this process's environment.
extern char** environ;

namespace glyphory::test {
// The kill tests compare what a child process saved with the lessons built here, so the same
// argument must give equal contents in both processes.
LessonContents crashLesson(bool second);
}

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// Sorted because a directory iterator gives no fixed order. Names that start with a dot are listed
// too, so a comparison with an exact list also catches hidden temporary files.
std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An exception of another type passes through and fails the test. When nothing is thrown,
// ADD_FAILURE has already marked the test as failed, and the kind returned after it only gives the
// caller a value.
template<class F> ProjectBundleError::Kind bundleErrorKind(F&& f)
{
    try {
        f();
    } catch (const ProjectBundleError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no ProjectBundleError";
    return ProjectBundleError::Kind::alreadyExists;
}

// Each step meets the folders left by the steps before it, so the order of the table matters. The
// last one asks for "N (2)", which the second step took: the number is added to the whole name,
// giving "N (2) (2)", and the "(2)" already there is not counted up to "N (4)".
TEST(BundleCreate, TakenNamesGetTheNextFreeNumber)
{
    test::TempDir dir;
    const fs::path parent = dir / "deep/er/Lessons"; // made on the way
    struct Step {
        const char* name;
        const char* folder;
    };
    const Step steps[] = {
        { "N", "N.glyphory" },
        { "N", "N (2).glyphory" },
        { "N", "N (3).glyphory" },
        { "N (2)", "N (2) (2).glyphory" },
    };
    for (const auto& s : steps) {
        const ProjectBundle b = ProjectBundle::create(parent, s.name);
        EXPECT_EQ(b.url(), parent / s.folder);
        const Project p = b.loadProject();
        // The project is named after the folder that was really made, not after the name asked
        // for: the second step asks for "N" and must read back "N (2)".
        EXPECT_EQ(p.name, fs::path(s.folder).stem().string());
        EXPECT_EQ(p.duration, 0);
        EXPECT_TRUE(p.sources.empty() && p.chapters.empty() && p.audioSegments.empty() && !p.title);
    }
    const ProjectBundle b(parent / "N (3).glyphory");
    EXPECT_EQ(entries(b.url()),
        (std::vector<std::string> {
            "audio", "cache", "events.json", "journal.jsonl", "media", "project.json", "strokes.json" }));
    EXPECT_EQ(test::readFile(b.strokesURL()), "[]");
    EXPECT_EQ(test::readFile(b.eventsURL()), "[]");
    // The journal exists from the start, and while it is empty it does not count as an unfinished
    // recording.
    EXPECT_EQ(test::readFile(b.journalURL()), "");
    EXPECT_FALSE(b.hasUnfinishedRecording());

    // Unlike create, createExactly looks for no other name: a taken folder is an error, even
    // though "N (4)" would be free.
    EXPECT_EQ(bundleErrorKind([&] { ProjectBundle::createExactly(parent, "N"); }),
        ProjectBundleError::Kind::alreadyExists);
    try {
        ProjectBundle::createExactly(parent, "N");
    } catch (const Error& e) {
        EXPECT_EQ(
            std::string(e.what()), "A lesson already exists at " + (parent / "N.glyphory").string() + ".");
    }
}

TEST(BundleCreate, TheNameSearchIsBoundedAndNamesMustBeFolderNames)
{
    test::TempDir dir;
    fs::create_directories(dir / "P");
    fs::create_directory(dir / "P/N.glyphory");
    // The plain name is the first attempt, so together with the numbers 2 to maxNameAttempts every
    // candidate is taken, and the search has to give up instead of trying one number more.
    for (int n = 2; n <= ProjectBundle::maxNameAttempts; ++n)
        fs::create_directory(dir / "P" / ("N (" + std::to_string(n) + ").glyphory"));
    EXPECT_EQ(bundleErrorKind([&] { ProjectBundle::create(dir / "P", "N"); }),
        ProjectBundleError::Kind::noFreeName);

    // A folder name that is not UTF-8 cannot be a lesson's name: the documents are UTF-8.
    for (const char* bad : { "", ".", "..", "a/b", "../escape", "/abs", "Caf\xE9" }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(bundleErrorKind([&] { ProjectBundle::create(dir / "Q", bad); }),
            ProjectBundleError::Kind::invalidName);
    }
    // The name is checked before anything is made on disk, so not even the parent folder appears.
    // "../escape" under Q would have landed beside it, which the next line rules out.
    EXPECT_FALSE(fs::exists(dir / "Q"));
    EXPECT_FALSE(fs::exists(dir / "escape.glyphory"));
    // Odd but harmless names are fine.
    EXPECT_NO_THROW(ProjectBundle::create(dir / "Q", "..a ~ b."));

    // A title that is not UTF-8 fails the update with our own sentence, and nothing is written.
    const ProjectBundle b = ProjectBundle::create(dir / "Q", "Caf\xC3\xA9");
    // These bytes are kept to show that the refused title, which is found only while the project
    // is encoded, never reached the file.
    const std::string before = test::readFile(b.projectURL());
    try {
        b.updateProject([](Project& p) { p.title = "Caf\xE9"; });
        ADD_FAILURE() << "updated";
    } catch (const json::JsonError& e) {
        EXPECT_EQ(e.path(), "title");
        EXPECT_EQ(e.message(), "The text is not valid UTF-8.");
    }
    EXPECT_EQ(test::readFile(b.projectURL()), before);
}

TEST(BundleCreate, DefaultNameUsesLocalTimeWithWesternDigits)
{
    // The expected text is in local time, so the moment is built with mktime from local fields and
    // the test holds in any time zone. Years count from 1900 and months from 0, so 2 is March.
    std::tm local {};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 14;
    local.tm_min = 7;
    local.tm_sec = 9;
    // A negative value lets mktime work out whether daylight saving time applies on that day.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    // The extra 0.75 s shows that fractions are cut off: rounding would give 14-07-10.
    EXPECT_EQ(ProjectBundle::defaultLessonName(Date::fromUnixSeconds(static_cast<double>(t) + 0.75)),
        "Lesson 2024-03-05 14-07-09");
}

TEST(BundleSave, RoundTripWritesPrettySortedDocuments)
{
    test::TempDir dir;
    const ProjectBundle b = ProjectBundle::create(dir.path(), "L");
    auto lesson = test::lessonNamed("L", 3, 5);
    // A slash is refused in a lesson's name but is ordinary text in its title, which names no
    // folder.
    lesson.project.title = "A / B";
    b.save(lesson.project, lesson.strokes, lesson.events);
    EXPECT_EQ(b.loadContents(), lesson);
    EXPECT_EQ(b.loadProject(), lesson.project);
    // Besides the values, the bytes must match those of the encoders, so each file holds just the
    // encoded document with nothing before or after it.
    EXPECT_EQ(test::readFile(b.projectURL()), encodeProject(lesson.project));
    EXPECT_EQ(test::readFile(b.strokesURL()), encodeStrokes(lesson.strokes));
    EXPECT_EQ(test::readFile(b.eventsURL()), encodeEvents(lesson.events));
    EXPECT_EQ(test::readFile(b.projectURL()).substr(0, 4), "{\n  ");
    // Nothing of the commit stays behind.
    EXPECT_EQ(entries(b.url()),
        (std::vector<std::string> {
            "audio", "cache", "events.json", "journal.jsonl", "media", "project.json", "strokes.json" }));

    // Without strokes.json and events.json the lesson loads with empty lists; without
    // project.json it does not load.
    fs::remove(b.strokesURL());
    fs::remove(b.eventsURL());
    EXPECT_EQ(b.loadContents(), (LessonContents { lesson.project, {}, {} }));
    fs::remove(b.projectURL());
    EXPECT_THROW(b.loadContents(), Error);
    EXPECT_THROW(b.loadProject(), Error);
}

// Three ways to fail follow each other on one lesson: a bad number in the strokes, a bad number in
// the events, and a file that cannot be written. After each one the lesson must still load as
// "Before".
TEST(BundleSave, AFailedSaveLeavesEveryFileAsItWas)
{
    test::TempDir dir;
    const ProjectBundle b = ProjectBundle::create(dir.path(), "L");
    const auto before = test::lessonNamed("Before");
    b.save(before.project, before.strokes, before.events);
    auto after = test::lessonNamed("After", 4);
    // JSON has no form for NaN. The bad value sits in the third stroke, behind a valid project and
    // two valid strokes, so a save that wrote while it encoded would already have changed
    // something. The error path counts from the top of the strokes document: "[2].points[1].x".
    after.strokes[2].points[1].x = std::nan("");
    try {
        b.save(after.project, after.strokes, after.events);
        ADD_FAILURE() << "saved";
    } catch (const json::JsonError& e) {
        EXPECT_EQ(e.path(), "[2].points[1].x");
    }
    EXPECT_EQ(b.loadContents(), before);
    // The strokes are made valid again, so that the infinite pressure in the events is the only
    // cause of the next failure.
    after.strokes[2].points[1].x = 1;
    after.events[0].pressure = INFINITY;
    EXPECT_THROW(b.save(after.project, after.strokes, after.events), json::JsonError);
    EXPECT_EQ(b.loadContents(), before);

    // A write that fails part-way (here the last document cannot take its temporary name)
    // leaves the lesson as it was too, and the next save goes through.
    after.events[0].pressure = 0.5;
    test::writeFile(b.url() / ".saving-events.json" / "blocker", "");
    EXPECT_THROW(b.save(after.project, after.strokes, after.events), FileError);
    EXPECT_EQ(b.loadContents(), before);
    // With the blocking folder gone, the very same save must succeed: the failed attempt may leave
    // no lock and no half-done state in its way.
    fs::remove_all(b.url() / ".saving-events.json");
    b.save(after.project, after.strokes, after.events);
    EXPECT_EQ(b.loadContents(), after);
}

TEST(BundleSave, RecordingFilesAfterTheSave)
{
    const auto lesson = test::lessonNamed("L");
    // The checkpoint covers changes up to sequence 3 and the journal line has number 4, so the
    // files look like those of a real recording with one change after its checkpoint.
    const std::string checkpoint
        = json::encodeCompact(RecordingCheckpoint { 3, lesson.project, lesson.strokes, lesson.events });
    // The marker decides what a save does with the recording's files. With it, the snapshot and
    // the journal stay as they are; without it, they are remains of a clean-up that was cut off,
    // and the save removes the snapshot and empties the journal.
    for (const bool marker : { false, true }) {
        SCOPED_TRACE(marker ? "recording" : "cut-off clean-up");
        test::TempDir dir;
        const ProjectBundle b = ProjectBundle::create(dir.path(), "L");
        test::writeFile(b.snapshotURL(), checkpoint);
        test::writeFile(b.journalURL(), test::journalLine(4, TitleChange { std::string("t") }));
        if (marker)
            test::writeFile(b.recordingMarkerURL(), "");
        b.save(lesson.project, lesson.strokes, lesson.events);
        EXPECT_EQ(fs::exists(b.snapshotURL()), marker);
        EXPECT_EQ(test::readFile(b.journalURL()).empty(), !marker);
        // The lesson itself is written in both cases; the marker changes only what happens to the
        // recording's files.
        EXPECT_EQ(test::readFile(b.strokesURL()), encodeStrokes(lesson.strokes));
    }
}

TEST(BundleSave, ACommittedSaveIsReadAndFinishedAnUncommittedOneIgnored)
{
    test::TempDir dir;
    const ProjectBundle b = ProjectBundle::create(dir.path(), "L");
    const auto old = test::lessonNamed("Old");
    const auto fresh = test::lessonNamed("New", 3);
    b.save(old.project, old.strokes, old.events);
    // What a save killed after its commit and one move leaves: new project.json in place, the
    // other two still beside their old files.
    auto leaveSave = [&](bool committed) {
        // The strokes and events wait under their ".saving-" names in both cases. What separates
        // them is the ".saving" marker: with it the waiting files belong to the lesson, without it
        // they count for nothing.
        test::writeFile(b.url() / ".saving-strokes.json", encodeStrokes(fresh.strokes));
        test::writeFile(b.url() / ".saving-events.json", encodeEvents(fresh.events));
        if (committed) {
            test::writeFile(b.projectURL(), encodeProject(fresh.project));
            test::writeFile(b.url() / ".saving", "");
        } else {
            test::writeFile(b.url() / ".saving-project.json", encodeProject(fresh.project));
            test::writeFile(b.url() / "..saving-strokes.json.tmp-0123", "[");
            // The emptied journal of an update killed before its rename.
            test::writeFile(b.url() / ".journal.jsonl.tmp-0123456789ab", "");
        }
    };

    leaveSave(true);
    // The old strokes.json with two strokes is still in place here, so getting the three fresh
    // ones shows that a load reads the waiting files itself and needs no write to finish the save
    // first.
    EXPECT_EQ(b.loadContents(), fresh);
    // An update has to finish the committed save before it writes its title. Otherwise the waiting
    // strokes and events would be lost, or the marker would stay behind.
    b.updateProject([](Project& p) { p.title = "kept"; });
    auto expected = fresh;
    expected.project.title = "kept";
    EXPECT_EQ(b.loadContents(), expected);
    EXPECT_FALSE(fs::exists(b.url() / ".saving"));

    // Puts the old lesson back, so the uncommitted case starts from a folder without remains of
    // the first one.
    b.save(old.project, old.strokes, old.events);
    leaveSave(false);
    EXPECT_EQ(b.loadContents(), old);
    // The load only ignored the uncommitted files; it is this next save that clears them away, the
    // temporary files included.
    b.save(old.project, old.strokes, old.events);
    EXPECT_EQ(entries(b.url()),
        (std::vector<std::string> {
            "audio", "cache", "events.json", "journal.jsonl", "media", "project.json", "strokes.json" }));
}

// Starts `program args…` with its standard output on a pipe; returns the pid and the read end.
std::pair<pid_t, int> spawnWithPipe(const std::string& program, std::vector<std::string> args)
{
    int fds[2];
    // Both ends close on exec, so the child keeps only the copy that dup2 makes as its standard
    // output, and no other program started meanwhile holds the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return { -1, -1 };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // By convention the first argument is the program itself. It goes in before the pointers are
    // taken, because argv points into these strings and any later change to args could leave it
    // dangling.
    args.insert(args.begin(), program);
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    // The parent must also close its own write end: while that is open, a read on the pipe would
    // never report its end after the child has died, and the callers' read loops would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    return { pid, fds[0] };
}

// The child saves in a loop and is killed without warning, again and again on the same bundle.
// Nothing is repaired between rounds, so each child also starts from whatever the kill before it
// left.
TEST(BundleSave, AKilledSaveLeavesTheOldOrTheNewLesson)
{
    test::TempDir dir;
    const ProjectBundle b = ProjectBundle::create(dir.path(), "Crash");
    const LessonContents first = test::crashLesson(false);
    const LessonContents second = test::crashLesson(true);
    b.save(first.project, first.strokes, first.events);
    // The child is this same test program started with another argument, so both sides use the
    // same code for saving.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (int round = 0; round < 24; ++round) {
        const auto [pid, out] = spawnWithPipe(self, { "--save-loop", b.url().string() });
        ASSERT_GT(pid, 0);
        // Let the child finish a few saves (a different number each round), then kill it in the
        // middle of whatever it is doing.
        const int saves = 1 + round % 2;
        // One byte at a time, so the loop stops exactly at the wanted newline. If the child ends
        // early, read returns 0 and the count falls short, which the check on lines reports. In
        // round 7, for example, it waits for 2 lines and then sleeps 35 ms.
        int lines = 0;
        char c;
        while (lines < saves && ::read(out, &c, 1) == 1)
            lines += c == '\n';
        // Spread the kills over the next save; the outcome checked does not depend on where.
        std::this_thread::sleep_for(std::chrono::microseconds(5000 * (round % 12)));
        ::kill(pid, SIGKILL);
        // Waiting for the child makes sure it is really gone before the lesson is loaded, so the
        // load sees the state after the kill and not a save still running.
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out);
        ASSERT_EQ(lines, saves) << "the saving child stopped on its own";
        // The load comes first, with no save or update before it, so it has to make sense of the
        // cut-off state by itself.
        const LessonContents loaded = b.loadContents();
        const bool isFirst = loaded == first;
        const bool isSecond = loaded == second;
        EXPECT_TRUE(isFirst || isSecond)
            << "round " << round << ": a mix of two saves (" << loaded.project.name << ", "
            << loaded.strokes.size() << " strokes, " << loaded.events.size() << " events)";
    }
    // And a later save cleans up whatever the kills left.
    b.save(first.project, first.strokes, first.events);
    // The exact list shows that no temporary file or marker of the 24 killed children is left.
    EXPECT_EQ(entries(b.url()),
        (std::vector<std::string> {
            "audio", "cache", "events.json", "journal.jsonl", "media", "project.json", "strokes.json" }));
    EXPECT_EQ(b.loadContents(), first);
}

// What the writers leave in a bundle besides the lesson's own files.
std::vector<std::string> leftovers(const fs::path& bundle)
{
    std::vector<std::string> out;
    // Matches the atomic writer's ".tmp-" names and all that starts with ".saving", so the commit
    // marker itself counts as a leftover too.
    for (const std::string& name : entries(bundle))
        if (name.find(".tmp-") != std::string::npos || name.rfind(".saving", 0) == 0)
            out.push_back(name);
    return out;
}

// Saves and title updates killed at any point: the next save or update (the first write after the
// lesson is opened again) removes every temporary file they left, so none piles up.
TEST(BundleSave, KilledSavesAndUpdatesLeaveNoTemporaryFilesAfterTheNextWrite)
{
    test::TempDir dir;
    const ProjectBundle b = ProjectBundle::create(dir.path(), "Crash");
    const LessonContents first = test::crashLesson(false);
    b.save(first.project, first.strokes, first.events);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    int roundsWithLeftovers = 0;
    for (int round = 0; round < 45; ++round) {
        // Every third child saves and the others update titles. The write after the kill goes by
        // odd and even rounds instead, so within six rounds each kind of killed write is followed
        // by each kind of next write.
        const bool updates = round % 3 != 0;
        const auto [pid, out]
            = spawnWithPipe(self, { updates ? "--update-loop" : "--save-loop", b.url().string() });
        ASSERT_GT(pid, 0);
        int lines = 0;
        char c;
        while (lines < 1 && ::read(out, &c, 1) == 1)
            lines += c == '\n';
        // From 0 to 3 ms in steps of 250 µs, so that the kills fall at different points of a
        // write: round 20 waits 7 × 250 = 1750 µs.
        std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 13)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out);
        ASSERT_EQ(lines, 1) << "the child stopped on its own";
        // Counted and not required in each round, since a kill may also fall between two writes
        // and leave nothing.
        roundsWithLeftovers += !leftovers(b.url()).empty();
        // The next write, an update or a save by turns.
        if (round % 2)
            b.updateProject([](Project& p) { p.title = "after"; });
        else
            b.save(first.project, first.strokes, first.events);
        EXPECT_EQ(leftovers(b.url()), std::vector<std::string> {}) << "round " << round;
    }
    // The kills did land inside writes (else this test shows nothing).
    EXPECT_GT(roundsWithLeftovers, 0);
}

// A save that fails before its commit removes its ".saving-" files at once.
TEST(BundleSave, AFailedSaveRemovesItsFilesAtOnce)
{
    test::TempDir dir;
    const ProjectBundle b = ProjectBundle::create(dir.path(), "L");
    const auto lesson = test::lessonNamed("L");
    // The marker cannot take its place: a folder of that name that is not empty.
    test::writeFile(b.url() / ".saving" / "blocker", "");
    // The three documents can be written, but the marker that commits them cannot, so the failure
    // comes at the last moment before the commit.
    EXPECT_THROW(b.save(lesson.project, lesson.strokes, lesson.events), FileError);
    std::vector<std::string> left;
    // The folder ".saving" was put there by the test itself, so it is left out of the count.
    for (const std::string& name : leftovers(b.url()))
        if (name != ".saving")
            left.push_back(name);
    EXPECT_EQ(left, std::vector<std::string> {});
}

// Temporary files of the atomic writer are told by their exact form, so nothing else is removed.
TEST(BundleSave, TidyRemovesOnlyTheWritersLeftovers)
{
    test::TempDir dir;
    const ProjectBundle b = ProjectBundle::create(dir.path(), "L");
    // The recording's files have writers of their own, which hold a lock on their temporary while
    // they live: unlocked, it was left by a writer that is gone.
    for (const char* name : { ".project.json.tmp-0123456789ab", ".strokes.json.tmp-ffffffffffff",
             "..saving-events.json.tmp-abcdef012345", ".saving-project.json", "..saving.tmp-000000000000",
             ".journal.jsonl.tmp-0123456789ab", ".recording-snapshot.json.tmp-0123456789ab" })
        test::writeFile(b.url() / name, "x");
    // Not the writers' leftovers: other names merely look alike.
    const std::vector<std::string> kept { ".project.json.tmp-0123", "notes.tmp-0123456789ab" };
    // The first name has four digits where the writer uses twelve, and the second has no leading
    // dot.
    for (const std::string& name : kept)
        test::writeFile(b.url() / name, "x");
    b.tidy();
    std::vector<std::string> expected = kept;
    for (const char* name :
        { "audio", "cache", "events.json", "journal.jsonl", "media", "project.json", "strokes.json" })
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(b.url()), expected);

    // The form is a dot, the target's name, ".tmp-" and twelve lowercase hex digits. Only one
    // leading dot is taken off, so a target that itself starts with a dot keeps its own:
    // "..saving.tmp-…" gives ".saving".
    EXPECT_EQ(atomicWriteTarget(".project.json.tmp-0123456789ab"), "project.json");
    EXPECT_EQ(atomicWriteTarget("..saving.tmp-0123456789ab"), ".saving");
    // Each name breaks one part of the form: no suffix at all, an empty target, capital digits,
    // eleven digits in place of twelve, and no leading dot.
    for (const char* not_ : { "project.json", ".tmp-0123456789ab", ".x.tmp-0123456789AB",
             ".x.tmp-0123456789a", "x.tmp-0123456789ab" })
        EXPECT_EQ(atomicWriteTarget(not_), std::nullopt) << not_;
}

// The rules the table holds: a snapshot without a marker is a finished recording whose clean-up
// was cut off, so the update completes it first. A filled journal without a snapshot, or a
// snapshot with the marker, is an unfinished recording and is refused. A marker alone does not
// stand in the way.
TEST(BundleUpdate, WhatAnUpdateDoesByTheRecordingFilesPresent)
{
    const auto lesson = test::lessonNamed("L");
    // Differs from the lesson in name and number of strokes, so the final comparison can tell
    // which of the two the update kept.
    const auto cp = test::lessonNamed("Checkpoint", 1);
    struct Case {
        bool marker;
        bool snapshot;
        bool journal;
        enum { projectOnly, refused, finished } outcome;
    };
    const Case cases[] = {
        { false, false, false, Case::projectOnly },
        { false, false, true, Case::refused },
        { false, true, false, Case::finished },
        { false, true, true, Case::finished },
        { true, false, false, Case::projectOnly },
        { true, false, true, Case::refused },
        { true, true, false, Case::refused },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
            << "marker " << c.marker << " snapshot " << c.snapshot << " journal " << c.journal);
        test::TempDir dir;
        const ProjectBundle b = ProjectBundle::create(dir.path(), "L");
        b.save(lesson.project, lesson.strokes, lesson.events);
        if (c.marker)
            test::writeFile(b.recordingMarkerURL(), "");
        if (c.snapshot)
            test::writeFile(b.snapshotURL(),
                json::encodeCompact(RecordingCheckpoint { 0, cp.project, cp.strokes, cp.events }));
        // This is no valid journal entry. The cases that finish must therefore get by with the
        // checkpoint alone, and the refused ones are refused because the journal is not empty,
        // whatever it holds.
        if (c.journal)
            test::writeFile(b.journalURL(), "x");
        const std::string strokesBefore = test::readFile(b.strokesURL());
        const std::string projectBefore = test::readFile(b.projectURL());
        auto update = [&] { b.updateProject([](Project& p) { p.title = "new"; }); };
        switch (c.outcome) {
        case Case::refused:
            try {
                update();
                ADD_FAILURE() << "updated";
            } catch (const ProjectBundleError& e) {
                EXPECT_EQ(e.kind(), ProjectBundleError::Kind::unfinishedRecording);
                EXPECT_EQ(std::string(e.what()),
                    "The lesson at " + b.url().string() + " has an unfinished recording.");
            }
            EXPECT_EQ(test::readFile(b.projectURL()), projectBefore);
            break;
        case Case::projectOnly:
            update();
            EXPECT_EQ(b.loadProject().title, "new");
            // A title update must leave the strokes file alone, byte for byte.
            EXPECT_EQ(test::readFile(b.strokesURL()), strokesBefore);
            break;
        case Case::finished:
            update();
            EXPECT_FALSE(fs::exists(b.snapshotURL()));
            EXPECT_EQ(test::readFile(b.journalURL()), "");
            // The checkpoint's project, strokes and events replace the saved lesson, and the new
            // title is set on top of them. Setting it on the old project instead would lose what
            // was recorded.
            EXPECT_EQ(b.loadContents(),
                (LessonContents { [&] {
                                     auto p = cp.project;
                                     p.title = "new";
                                     return p;
                                 }(),
                    cp.strokes, cp.events }));
            break;
        }
    }
}

TEST(BundleUpdate, AFailedChangeWritesNothingAndReleasesTheLock)
{
    test::TempDir dir;
    const ProjectBundle b = ProjectBundle::create(dir.path(), "L");
    const std::string before = test::readFile(b.projectURL());
    // The title is already changed when the exception comes, so this shows that the change works
    // on a project in memory which is written only after it returns.
    EXPECT_THROW(b.updateProject([](Project& p) {
        p.title = "half";
        throw Error("no");
    }),
        Error);
    // Here the change itself returns normally and the failure comes later, when the project is
    // encoded.
    EXPECT_THROW(b.updateProject([](Project& p) { p.duration = NAN; }), json::JsonError);
    EXPECT_EQ(test::readFile(b.projectURL()), before);
    // This would fail or hang if one of the two failures above had kept the lesson's lock.
    b.updateProject([](Project& p) { p.title = "after"; });
    EXPECT_EQ(b.loadProject().title, "after");

    // The journal emptied, the update that was refused goes through.
    test::writeFile(b.journalURL(), "x");
    // Even a change that does nothing is refused: the state of the recording is checked whatever
    // the change would do.
    EXPECT_THROW(b.updateProject([](Project&) {}), ProjectBundleError);
    test::writeFile(b.journalURL(), "");
    b.updateProject([](Project& p) { p.title = "again"; });
    EXPECT_EQ(b.loadProject().title, "again");
}

TEST(BundleUpdate, NestedWritesFromAChange)
{
    test::TempDir dir;
    const ProjectBundle a = ProjectBundle::create(dir.path(), "A");
    const ProjectBundle other = ProjectBundle::create(dir.path(), "B");
    // The path differs as text but leads to the same folder, so a check that compared spellings
    // would miss that the lesson is already being updated.
    const ProjectBundle sameByAnotherSpelling(dir.path() / "." / "A.glyphory");
    a.updateProject([&](Project& p) {
        p.title = "outer";
        other.updateProject([](Project& q) { q.title = "inner"; }); // another lesson: fine
        // A second write to the lesson from inside its own update reports an error instead of
        // waiting for the outer update, which could not end before this call returns. A save is
        // refused in the same way.
        EXPECT_EQ(bundleErrorKind([&] { sameByAnotherSpelling.updateProject([](Project&) {}); }),
            ProjectBundleError::Kind::updateInProgress);
        EXPECT_EQ(bundleErrorKind([&] { a.save(p, {}, {}); }), ProjectBundleError::Kind::updateInProgress);
    });
    // The refused inner writes do not spoil the outer update, whose title is still written.
    EXPECT_EQ(a.loadProject().title, "outer");
    EXPECT_EQ(other.loadProject().title, "inner");
}

TEST(BundleUpdate, UpdatesFromManyThreadsAreSerialised)
{
    test::TempDir dir;
    const ProjectBundle b = ProjectBundle::create(dir.path(), "L");
    const auto lesson = test::lessonNamed("L");
    constexpr int threads = 4;
    constexpr int each = 10;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // Each update reads the duration, adds 1 and writes it back. Were two of them to
            // overlap, one addition would be lost, so the new lesson's duration of 0 must reach
            // exactly 4 × 10 = 40.
            for (int i = 0; i < each; ++i)
                b.updateProject([](Project& p) { p.duration += 1; });
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(b.loadProject().duration, threads * each);
}

// A lesson loaded while this process saves another version must be one version whole, never
// one save's project beside another save's strokes.
TEST(BundleLoad, ALoadDuringSavesSeesOneSaveWhole)
{
    test::TempDir dir;
    const ProjectBundle b = ProjectBundle::create(dir.path(), "L");
    const auto one = test::lessonNamed("one", 1);
    const auto two = test::lessonNamed("two", 2);
    b.save(one.project, one.strokes, one.events);
    std::atomic<bool> done = false;
    std::thread saver([&] {
        for (int i = 0; i < 300; ++i) {
            // Saves alternate between the two lessons, so each one replaces the project and the
            // strokes together, and a load that falls between two files would see a mix.
            const auto& c = i % 2 ? one : two;
            b.save(c.project, c.strokes, c.events);
        }
        done = true;
    });
    int loads = 0;
    int mixed = 0;
    while (!done) {
        const auto c = b.loadContents();
        ++loads;
        // Lesson "one" has one stroke and "two" has two, so name and count must agree. "one" with
        // 2 strokes gives true != false and counts as mixed.
        if ((c.project.name == "one") != (c.strokes.size() == 1))
            ++mixed;
    }
    saver.join();
    // Without a single load during the saves, the count of mixed loads would be 0 and show
    // nothing.
    EXPECT_GT(loads, 0);
    EXPECT_EQ(mixed, 0) << "of " << loads << " loads";
}

// The same across processes: the command-line tools and the application honour one file lock,
// so a load never takes one save's project beside another save's strokes.
TEST(BundleLoad, ALoadInOneProcessDuringSavesInAnotherSeesOneSaveWhole)
{
    test::TempDir dir;
    const ProjectBundle b = ProjectBundle::create(dir.path(), "L");
    const auto one = test::lessonNamed("one", 1);
    b.save(one.project, one.strokes, one.events);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto [pid, out] = spawnWithPipe(self, { "--save-loop", b.url().string(), "small" });
    ASSERT_GT(pid, 0);
    // Read the child's lines on the side so that its pipe never fills.
    std::atomic<int> saves = 0;
    // The descriptor is copied under its own name because C++17 lambdas cannot capture a
    // structured binding directly. The thread ends by itself when the child is dead and the pipe
    // reports its end.
    std::thread reader([&, out = out] {
        char c;
        while (::read(out, &c, 1) == 1)
            saves += c == '\n';
    });
    int loads = 0;
    int mixed = 0;
    // Three seconds of loads, longer while the child has saved too few times to tell (a
    // sanitizer build on busy cores starts slowly), at most two minutes.
    const auto start = std::chrono::steady_clock::now();
    // With 4 saves after 5 seconds the loads go on, with 11 they stop. Before 3 seconds the number
    // of saves does not matter here.
    const auto busy = [&] {
        const auto now = std::chrono::steady_clock::now();
        return now < start + std::chrono::minutes(2)
            && (now < start + std::chrono::seconds(3) || saves <= 10);
    };
    // A fast machine may stop sooner, but only once it has done both 5000 loads and 1000 saves.
    while (busy() && (loads < 5000 || saves < 1000)) {
        const LessonContents c = b.loadContents();
        ++loads;
        if ((c.project.name == "two") != (c.strokes.size() == 2))
            ++mixed;
    }
    ::kill(pid, SIGKILL);
    // The order matters: the child's death closes the pipe, which lets the reader finish, and only
    // after the join may the descriptor be closed. Closed earlier, its number could be reused
    // while the thread still reads from it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    reader.join();
    ::close(out);
    EXPECT_GT(saves, 10);
    EXPECT_EQ(mixed, 0) << "of " << loads << " loads during " << saves << " saves";
}

// A path is refused when it is empty, is only ".", starts at the root, has a "~" anywhere, or has
// ".." as a whole piece. Two dots within a longer name, as in "..a" or "..b", are ordinary
// characters, and "a/../b" is refused although it would end up inside the lesson.
TEST(BundlePaths, SafeRelativePaths)
{
    struct Case {
        const char* path;
        bool safe;
    };
    const Case cases[] = {
        { "media/a.jpg", true },
        { "a.jpg", true },
        { "./a", true },
        { "..a/b", true },
        { "a/..b", true },
        { "", false },
        { ".", false },
        { "/etc", false },
        { "~", false },
        { "~/a", false },
        { "a~b", false },
        { "..", false },
        { "../a", false },
        { "a/../b", false },
        { "a/..", false },
        { "a//b", true },
        { "a/", true },
        { "a//..", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectBundle::isSafeRelativePath(c.path), c.safe) << c.path;
}

TEST(BundlePaths, FileHasContentAndSyncFile)
{
    test::TempDir dir;
    const ProjectBundle b = ProjectBundle::create(dir.path(), "L");
    test::writeFile(b.mediaFolder() / "full.jpg", "x");
    test::writeFile(b.mediaFolder() / "empty.jpg", "");
    // This file exists and is not empty, so the two checks on it below can only be false because
    // of where the path leads.
    test::writeFile(dir / "outside.jpg", "x");
    EXPECT_TRUE(b.fileHasContent("media/full.jpg"));
    EXPECT_TRUE(b.fileHasContent("media//full.jpg")) << "an empty piece stays inside the lesson";
    EXPECT_FALSE(b.fileHasContent("media/empty.jpg"));
    EXPECT_FALSE(b.fileHasContent("media/missing.jpg"));
    EXPECT_FALSE(b.fileHasContent("../outside.jpg"));
    EXPECT_FALSE(b.fileHasContent((dir / "outside.jpg").string()));

    EXPECT_NO_THROW(ProjectBundle::syncFile(b.projectURL()));
    EXPECT_THROW(ProjectBundle::syncFile(b.mediaFolder() / "missing"), Error);
    // Syncing must not create the file it was asked for, or a recording that was never written
    // would look present but empty.
    EXPECT_FALSE(fs::exists(b.mediaFolder() / "missing"));
}

TEST(StrokesEncoder, KeptTextsGiveTheSameBytesAsAFullEncode)
{
    StrokesEncoder encoder;
    std::vector<Stroke> strokes;
    // One encoder lives through all the steps, so each result may use texts kept from the step
    // before, and the full encode is the measure. The order of the steps is part of the test.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(encoder.encode(strokes), encodeStrokes(strokes));
    };
    check("empty");
    strokes = { test::strokeAt(1, 0), test::strokeAt(2, 1) };
    check("two");
    strokes.push_back(test::strokeAt(3, 2));
    check("one more");
    // The stroke keeps its id while a point changes, so a text looked up by id alone would be out
    // of date.
    strokes[0].points[1].y = 7;
    check("a point changed");
    strokes[1].tRemoved = 3;
    check("removed");
    // -0.0 == 0.0 holds in C++, so an encoder that compared strokes with == could take the old
    // text for either of these two changes.
    strokes[2].points[0].x = -0.0;
    check("negative zero");
    strokes[2].points[0].x = 0.0;
    check("positive zero again");
    // Two strokes now share an id, first with equal content and then with different content, so a
    // text kept per id must not be given to the wrong one.
    strokes.push_back(strokes[0]);
    check("a repeated id");
    strokes.back().colourRole = ColourRole::mistake;
    check("a repeated id with other content");
    // All later strokes move one place forward, which would mix up texts kept by position.
    strokes.erase(strokes.begin());
    check("one dropped");
    // The failure comes in the middle of an encode. The encoder must stay usable after it and keep
    // nothing half-done, which the last check shows.
    strokes[0].points[0].t = INFINITY;
    EXPECT_THROW(encoder.encode(strokes), json::JsonError);
    strokes[0].points[0].t = 0;
    check("after a failure");
}

TEST(BundleCtl, CreateLoadAndSetTitle)
{
    test::TempDir dir;
    const auto created = test::runCtl({ "bundle-create", (dir / "Lessons").string(), "Demo" });
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // The path of the new lesson and a newline are all that is printed, so a script can take the
    // output as the path.
    EXPECT_EQ(created.out, (dir / "Lessons/Demo.glyphory").string() + "\n");
    const std::string url = (dir / "Lessons/Demo.glyphory").string();

    EXPECT_EQ(test::runCtl({ "bundle-set-title", url, "Light from the left" }).exitCode, 0);
    auto loaded = test::runCtl({ "bundle-load", url });
    EXPECT_NE(loaded.out.find("title: Light from the left\n"), std::string::npos) << loaded.out;
    EXPECT_NE(loaded.out.find("strokes: 0\n"), std::string::npos) << loaded.out;

    // A filled journal without a snapshot counts as an unfinished recording, so the tool must pass
    // on the library's refusal: exit code 1 and the sentence on standard error.
    test::writeFile(fs::path(url) / "journal.jsonl", "x");
    const auto refused = test::runCtl({ "bundle-set-title", url, "Other" });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("has an unfinished recording."), std::string::npos) << refused.err;
    EXPECT_EQ(test::runCtl({ "bundle-create", (dir / "Lessons").string(), "a/b" }).exitCode, 1);
}

} // namespace
} // namespace glyphory
