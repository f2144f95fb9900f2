// The move's refusals, its measuring rules and the no-replace switch, on the ordinary disk.
#include "MigrationFixture.h"

#include "core/lesson/ProjectBundle.h"
#include "core/storage/LessonMigration.h"
#include "core/storage/LessonMove.h"
#include "core/storage/MigrationCopy.h"
#include "core/support/AtomicFile.h"
#include "tests/support/TestSupport.h"

#include <QCoroTask>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {

// A session with no lesson open, so the moves here have nothing to save or reopen; only the busy
// flag changes what a test sees.
class Session final : public LessonMoveSession {
public:
    bool busy = false;
    bool isBusy() const override { return busy; }
    std::optional<Uuid> openProjectID() const override { return std::nullopt; }
    void saveOpenProjectBeforeMove() override { }
    void openLesson(const fs::path&) override { }
    void clearLastReceivedLesson() override { }
};

// A lessons folder with settings that point to it. The members are initialised in the order they
// are declared, so dir has to stay first: the other two build their paths from it.
struct Library {
    TempDir dir;
    fs::path lessons = dir / "Lessons";
    Defaults defaults { dir / "settings.ini" };
    Library()
    {
        fs::create_directories(lessons);
        defaults.setMacLessonsFolder(lessons.string());
    }
    // Runs the real move to its end and answers its error, or nullopt when there was none. The
    // storage is new for each call, so an earlier error can't show up again, but defaults is
    // shared, so a recorded destination carries over to the next call. A destination that is
    // accepted really does receive the lessons.
    std::optional<std::string> refusalFor(const fs::path& chosen, bool busy = false)
    {
        MacStorage storage(defaults, MountTable::system());
        Session session;
        session.busy = busy;
        QCoro::waitFor(LessonMove::moveLessons(storage, chosen, session, nullptr));
        return storage.error();
    }
};

} // namespace

TEST(MoveRefusals, EachSituationGivesItsSentenceAndChangesNothing)
{
    Library library;
    makeMoveLesson(library.lessons, "One", 1000);
    // The busy flag is the only obstacle here, since the folder lies outside the library and no
    // move is recorded.
    EXPECT_EQ(library.refusalFor(library.dir / "Elsewhere", true),
        "Finish recording or exporting before moving lessons.");
    // Both directions are refused: a folder inside the library, and below it the folder that
    // contains the library.
    EXPECT_EQ(library.refusalFor(library.lessons / "Inner"),
        "Choose a lessons folder outside the current lessons folder.");
    EXPECT_EQ(library.refusalFor(library.dir.path()),
        "Choose a lessons folder outside the current lessons folder.");
    // The same folder through another spelling: nothing happens, no text.
    EXPECT_EQ(library.refusalFor(library.dir / "." / "Lessons" / ""), std::nullopt);
    // With another destination recorded, even a folder that would otherwise do is refused until
    // that move is finished.
    library.defaults.setMacLessonMigrationDestination("/somewhere/Else");
    EXPECT_EQ(library.refusalFor(library.dir / "Other"),
        "Finish the interrupted move to /somewhere/Else before choosing another folder.");
    EXPECT_TRUE(fs::exists(library.lessons / "One.glyphory"));
    // The refused destinations must not have been created along the way.
    EXPECT_FALSE(fs::exists(library.dir / "Elsewhere"));
    EXPECT_FALSE(fs::exists(library.dir / "Other"));

    // A destination that cannot take the library is refused before anything is recorded, so
    // nothing waits to be resumed.
    library.defaults.setMacLessonMigrationDestination(std::nullopt);
    // A plain file can stand in the way as the destination itself or as a folder above it; in the
    // second case the sentence names both the chosen path and the file that blocks it.
    writeFile(library.dir / "AFile", "x");
    EXPECT_EQ(library.refusalFor(library.dir / "AFile"),
        "Cannot move lessons to " + (library.dir / "AFile").string() + ": it is not a folder.");
    EXPECT_EQ(library.refusalFor(library.dir / "AFile" / "Below"),
        "Cannot move lessons to " + (library.dir / "AFile" / "Below").string() + ": "
            + (library.dir / "AFile").string() + " is not a folder.");
    // Had the refusal come after recording, this would hold the unusable path and block every
    // other choice, as the case above with /somewhere/Else shows.
    EXPECT_EQ(library.defaults.macLessonMigrationDestination(), std::nullopt);
    EXPECT_TRUE(fs::exists(library.lessons / "One.glyphory"));
}

// "Lessons2" starts with the text "Lessons" but isn't inside it. A check that compared the paths
// as plain strings would refuse this folder, so the comparison has to go by whole path components.
TEST(MoveRefusals, ASiblingWhoseNameBeginsLikeTheLessonsFolderIsAccepted)
{
    Library library;
    makeMoveLesson(library.lessons, "One", 1000);
    MacStorage storage(library.defaults, MountTable::system());
    Session session;
    QCoro::waitFor(LessonMove::moveLessons(storage, library.dir / "Lessons2", session, nullptr));
    EXPECT_EQ(storage.error(), std::nullopt);
    EXPECT_EQ(storage.message(), "Lessons moved. 0 already-present lessons were skipped.");
    EXPECT_TRUE(fs::exists(library.dir / "Lessons2" / "One.glyphory" / "project.json"));
}

TEST(MovePlanning, RefusesLinksAndSpecialFilesAndSkipsPresentLessons)
{
    TempDir dir;
    const fs::path old = dir / "Old";
    const fs::path dest = dir / "New";
    fs::create_directories(dest);
    const Uuid id = makeMoveLesson(old, "Kept", 1000);
    // A plain copy keeps the project id in the lesson, which is what makes it count as already
    // present in the destination.
    fs::copy(old / "Kept.glyphory", dest / "Kept.glyphory", fs::copy_options::recursive);
    makeMoveLesson(old, "Linked", 1000);
    std::int64_t skipped = 0;
    fs::create_symlink("/etc", old / "Linked.glyphory" / "media" / "link");
    // The inner try checks the sentence and throws the error on, so EXPECT_THROW still sees it and
    // also fails when nothing was thrown at all.
    EXPECT_THROW(
        try { LessonMigration::plan(old, dest, std::nullopt, skipped); } catch (const StorageError& e) {
            EXPECT_EQ(std::string(e.what()),
                "Cannot migrate symbolic links: " + (old / "Linked.glyphory" / "media" / "link").string());
            throw;
        },
        StorageError);
    fs::remove(old / "Linked.glyphory" / "media" / "link");
    // A pipe has no contents to copy, and opening one for reading normally waits for a writer, so
    // it must be refused by its type before anything reads it.
    ASSERT_EQ(::mkfifo((old / "Linked.glyphory" / "pipe").c_str(), 0600), 0);
    EXPECT_THROW(
        try { LessonMigration::directorySize(old / "Linked.glyphory"); } catch (const StorageError& e) {
            EXPECT_EQ(
                std::string(e.what()), "Unsupported file: " + (old / "Linked.glyphory" / "pipe").string());
            throw;
        },
        StorageError);
    fs::remove(old / "Linked.glyphory" / "pipe");
    // A different lesson under the taken name arrives as "<name>-<id>.glyphory".
    makeMoveLesson(dest, "Linked", 10);
    // Set back to zero, because the refused call above was given the same counter and may have
    // counted "Kept" before it threw.
    skipped = 0;
    const auto plan = LessonMigration::plan(old, dest, std::nullopt, skipped);
    EXPECT_EQ(skipped, 1);
    ASSERT_EQ(plan.size(), 1u);
    const Uuid linkedID = ProjectBundle(old / "Linked.glyphory").loadProject().id;
    // The destination's "Linked" has a project id of its own, so it isn't the same lesson; the id
    // in the new name keeps the two apart.
    EXPECT_EQ(plan[0].target, dest / ("Linked-" + linkedID.toString() + ".glyphory"));
    EXPECT_EQ(plan[0].plannedBytes, LessonMigration::directorySize(old / "Linked.glyphory"));
    (void)id;
}

// A plain rename would replace an existing file without a word, and on Linux an empty folder too.
// Both cases are tried, which is why folder-target is left empty: a filled one would make even a
// plain rename fail.
TEST(MoveSwitch, NeverReplacesWhatIsAlreadyThere)
{
    TempDir dir;
    writeFileAtomically(dir / "copy", "new");
    writeFileAtomically(dir / "target", "old");
    EXPECT_THROW(moveIntoPlace(dir / "copy", dir / "target"), FileError);
    EXPECT_EQ(readFile(dir / "target"), "old");
    fs::create_directories(dir / "folder-copy" / "inside");
    fs::create_directories(dir / "folder-target");
    EXPECT_THROW(moveIntoPlace(dir / "folder-copy", dir / "folder-target"), FileError);
    // The same folder, refused a moment ago, goes through under a free name, so the refusal left
    // the source intact.
    moveIntoPlace(dir / "folder-copy", dir / "folder-moved");
    EXPECT_TRUE(fs::is_directory(dir / "folder-moved" / "inside"));
}

// Several lessons move at once; one of them gets a corrupted copy. The move fails with that
// lesson's sentence once the others under way have ended, every lesson is whole in exactly one
// of the two folders, nothing hidden is left in the new one, and the progress came one call at
// a time, counting up.
TEST(MoveConcurrent, AFailedCopyLeavesEveryLessonWholeInOnePlace)
{
    TempDir dir;
    const fs::path old = dir / "Old";
    const fs::path dest = dir / "New";
    const std::vector<std::string> names { "Algebra", "Biology", "Chemistry", "Drama", "Economics" };
    std::map<std::string, std::map<std::string, std::string>> before;
    Uuid biology;
    for (const std::string& name : names) {
        // Two MiB plus one for each letter: "Drama" gets 7 MiB, "Algebra" 9 and "Economics" 11, so
        // the copies don't all take equally long.
        const Uuid id = makeMoveLesson(old, name, (2 + static_cast<std::int64_t>(name.size())) << 20);
        if (name == "Biology")
            biology = id;
        // Recorded before the move, as the original may be gone afterwards.
        before[name] = treeDigest(old / (name + ".glyphory"));
    }
    // The hook is set for the whole process, not for one move, and picks out its victim by the
    // project id inside the copy, without relying on the copy's folder name.
    LessonMigration::setCopyWrittenHook([&](const fs::path& copy) {
        if (ProjectBundle(copy).loadProject().id != biology)
            return;
        // Opened for reading and writing together, which keeps the contents; opening for output
        // alone would empty the file.
        std::fstream file(copy / "media" / "z.bin", std::ios::in | std::ios::out | std::ios::binary);
        char c = 0;
        file.read(&c, 1);
        // Reading moved the position to 1. Going back to 0 puts the changed byte where it came
        // from, and a file stream needs such a step between reading and writing anyway. The size
        // stays the same, so only a comparison of contents can notice.
        file.seekp(0);
        file.put(static_cast<char>(c ^ 1));
    });
    Defaults defaults { dir / "settings.ini" };
    std::vector<MigrationProgress> calls;
    EXPECT_THROW(
        try {
            LessonMigration::migrateBundles(old, dest, std::nullopt,
                [&](const MigrationProgress& p) { calls.push_back(p); }, { defaults, MountTable::system() });
        } catch (const StorageError& e) {
            EXPECT_EQ(
                std::string(e.what()), "Copy verification failed: " + (old / "Biology.glyphory").string());
            throw;
        },
        StorageError);
    // Removed before the test ends, since the hook refers to local variables and would otherwise
    // act on later moves too.
    LessonMigration::setCopyWrittenHook({});

    EXPECT_TRUE(fs::exists(old / "Biology.glyphory"));
    for (const std::string& name : names) {
        const bool inOld = fs::exists(old / (name + ".glyphory"));
        const bool inNew = fs::exists(dest / (name + ".glyphory"));
        // Exactly one of the two may exist: both would mean an original left behind after its
        // move, neither a lost lesson.
        ASSERT_NE(inOld, inNew) << name;
        EXPECT_EQ(treeDigest((inOld ? old : dest) / (name + ".glyphory")), before[name]) << name;
    }
    for (const auto& entry : fs::directory_iterator(dest))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    ASSERT_FALSE(calls.empty());
    for (std::size_t i = 1; i < calls.size(); ++i) {
        // Each report adds one finished item and some bytes, so 2 must follow 1 directly. A
        // skipped, repeated or out-of-order report fails here.
        EXPECT_EQ(calls[i].completed, calls[i - 1].completed + 1);
        EXPECT_GT(calls[i].movedBytes, calls[i - 1].movedBytes);
    }
}

TEST(MoveProgress, ReadsCountsAndMegabytes)
{
    // The four numbers are items done, items in all, bytes moved and bytes in all. Megabytes are
    // decimal: 2,450,000 bytes read as 2.5 MB, while 5,000,000,000 read as 5000 MB without a
    // decimal.
    EXPECT_EQ(migrationProgressText({ 0, 0, 0, 0 }), "0 of 0 \u00b7 0.0 MB of 0.0 MB");
    EXPECT_EQ(migrationProgressText({ 3, 12, 2'450'000, 5'000'000'000 }), "3 of 12 \u00b7 2.5 MB of 5000 MB");
}

// The copy work killed at random moments, again and again: every lesson is whole in the old or
// the new folder after each kill, and a last run finishes the move.
TEST(MoveKilled, EveryLessonStaysWholeInOneOfTheTwoPlaces)
{
    TempDir dir;
    const fs::path old = dir / "Old";
    const fs::path dest = dir / "New";
    const std::vector<std::string> names { "A.glyphory", "B.glyphory", "C.glyphory", "D.glyphory",
        "E.glyphory", "F.glyphory", "G.glyphory", "H.glyphory" };
    for (const std::string& name : names)
        makeMoveLesson(old, name.substr(0, 1), 3 << 20);
    std::map<std::string, std::map<std::string, std::string>> original;
    for (const std::string& name : names)
        original[name] = treeDigest(old / name);
    char self[4096] = {};
    // readlink writes no closing zero. The buffer starts zeroed and its last byte is held back, so
    // self is always a terminated string.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The fixed seed repeats the same random sequence on each run; where a kill lands still
    // depends on the machine's speed.
    std::mt19937 random(35);
    int midMove = 0;
    int reach = 4000; // µs; doubled while kills land before the first lesson is moved
    // A loaded machine can let a whole move finish between two kills; the lessons then go back
    // and the kills come sooner. Under heavy load the first kill's timing swings widely from one
    // round to the next, so up to a dozen rounds are allowed; a quiet machine needs one.
    for (int round = 0; round < 12 && midMove == 0; ++round) {
        // A new round starts only while no kill has landed in the middle. If the last one ended
        // with every lesson moved, the old folder is cleared away so that the rename can put the
        // whole destination in its place, and the delay is cut to a quarter, such as 4000 to 1000
        // µs, but not below 500.
        if (round > 0 && std::all_of(names.begin(), names.end(), [&](const std::string& n) {
                return fs::exists(dest / n);
            })) {
            std::error_code ignored;
            fs::remove_all(old, ignored);
            fs::rename(dest, old);
            reach = std::max(reach / 4, 500);
        }
        // Kills in a round build on each other: each new run starts from whatever the one before
        // it left in the two folders.
        for (int kill = 0; kill < 10; ++kill) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::execl(self, self, "--migrate", old.c_str(), dest.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            // The wait is drawn from the upper half of the reach, so the first kill comes between
            // 2000 and 4000 µs after the fork.
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(reach / 2, reach)(random)));
            ::kill(child, SIGKILL);
            // The child has to be gone before the folders are read, or a digest could catch files
            // that are still changing.
            int status = 0;
            ::waitpid(child, &status, 0);
            int moved = 0;
            for (const std::string& name : names) {
                // A missing folder has an empty digest, so a lesson that is in neither place
                // fails, as does one that is present but incomplete in both.
                EXPECT_TRUE(
                    treeDigest(old / name) == original[name] || treeDigest(dest / name) == original[name])
                    << name << " after kill " << kill;
                moved += fs::exists(dest / name);
            }
            // Counts kills that found some lessons moved and others not, the state this test is
            // about; finding 0 or all 8 adds nothing.
            midMove += moved > 0 && moved < static_cast<int>(names.size());
            if (moved == 0)
                reach *= 2;
            // With all eight moved there is nothing left to interrupt in this round.
            if (moved == static_cast<int>(names.size()))
                break;
        }
    }
    // Without such a kill the checks above would have passed without ever seeing a half-finished
    // move.
    EXPECT_GT(midMove, 0) << "no kill landed while lessons were half moved";
    // This run isn't killed, so it has to finish from whatever state the last kill left.
    const auto last = runProcess(self, { "--migrate", old.string(), dest.string() });
    ASSERT_EQ(last.exitCode, 0) << last.err;
    for (const std::string& name : names)
        EXPECT_EQ(treeDigest(dest / name), original[name]) << name;
    // The killed runs' copies and half-removed originals went with the last run.
    for (const fs::path& folder : { old, dest })
        for (const auto& item : fs::directory_iterator(folder))
            EXPECT_FALSE(item.path().filename().string().starts_with(".migration-")) << item.path();
}

} // namespace glyphory::test
