// The storage sheet's model on real folders, a mount table set by hand and the real storage
// state: the usage lines, the folder choices, the move rule and the latest refresh winning.

#include "studio/screens/storage/StorageSettingsModel.h"
#include "core/storage/MacStorage.h"
#include "core/storage/MacStoragePaths.h"
#include "core/support/Defaults.h"
#include "studio/screens/storage/StorageUsage.h"
#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <fstream>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// Runs the event loop until `done` holds or 10 s pass; whether it held.
template<class F> bool waitFor(F done)
{
    const QDeadlineTimer deadline(10'000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void writeBytes(const fs::path& file, std::size_t n)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(n, 'x');
}

TEST(StorageUsage, DecimalSizes)
{
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    for (const Case c :
        { Case { 0, "0 bytes" }, Case { 1, "1 byte" }, Case { 999, "999 bytes" }, Case { 1000, "1 KB" },
            Case { 12'400, "12 KB" }, Case { 240'200'000, "240.2 MB" }, Case { 1'234'000'000, "1.23 GB" },
            Case { 4'500'000'000'000, "4.50 TB" }, Case { -5, "0 bytes" } })
        EXPECT_EQ(decimalSizeText(c.bytes), c.text) << c.bytes;
}

TEST(StorageUsage, LinksCountNothingAndAreNotFollowed)
{
    const test::TempDir dir;
    writeBytes(dir / "lessons/A.lesson/project.json", 1500);
    writeBytes(dir / "lessons/.hidden", 500);
    writeBytes(dir / "elsewhere/big.mov", 100'000);
    fs::create_directory_symlink(dir / "elsewhere", dir / "lessons/link-to-folder");
    fs::create_symlink(dir / "elsewhere/big.mov", dir / "lessons/link-to-file");
    EXPECT_EQ(folderUsageBytes(dir / "lessons"), 2000);
}

class StorageSheet : public ::testing::Test {
protected:
    StorageSheet()
        : defaults(dir / "settings.ini")
        , mounts({ MountEntry { "/", "ext4", "8:1", "/dev/sda1" } })
    {
        mounts.setAvailableBytes("/", 310'500'000'000);
        defaults.setMacLessonsFolder((dir / "lessons").string());
        defaults.setMacExportsFolder((dir / "exports").string());
        writeBytes(dir / "lessons/A.lesson/project.json", 1'500'000);
        storage = std::make_unique<MacStorage>(defaults, mounts);
    }
    std::unique_ptr<StorageSettingsModel> model()
    {
        return std::make_unique<StorageSettingsModel>(
            StorageSettingsModel::Collaborators { *storage, defaults, mounts, [this] { return blockers; },
                [this](const fs::path& p) { moves.push_back(p); } });
    }
    // Waits (bounded) until the model's usage lines are no longer being measured.
    static void settle(StorageSettingsModel& m)
    {
        ASSERT_TRUE(waitFor([&] {
            return m.lessonUsage() != QStringLiteral("Calculating…")
                && m.exportUsage() != QStringLiteral("Calculating…");
        }));
    }

    test::TempDir dir;
    Defaults defaults;
    test::FakeMountTable mounts;
    std::unique_ptr<MacStorage> storage;
    MoveBlockers blockers;
    std::vector<fs::path> moves;
};

TEST_F(StorageSheet, UsageLinesOfBothFolders)
{
    auto m = model();
    EXPECT_EQ(m->lessonUsage(), QStringLiteral("Calculating…"));
    settle(*m);
    EXPECT_EQ(m->lessonUsage(), QStringLiteral("1.5 MB used · 310.50 GB free on drive"));
    // The exports folder is not made yet: nothing used, the free space of the folder above.
    EXPECT_EQ(m->exportUsage(), QStringLiteral("0 bytes used · 310.50 GB free on drive"));
    EXPECT_FALSE(m->moveOffered());

    // A folder on an unplugged removable drive, and free space the system cannot tell.
    m->chooseLessons(QUrl::fromLocalFile(QStringLiteral("/media/nobody/X/Lessons")));
    mounts.setAvailableBytes("/", std::nullopt);
    m->refreshUsage();
    // The two lines are measured apart: wait for both, whichever comes first.
    ASSERT_TRUE(waitFor([&] {
        return m->lessonUsage() == QStringLiteral("Drive not connected")
            && m->exportUsage() == QStringLiteral("0 bytes used · Unknown free on drive");
    })) << m->lessonUsage().toStdString()
        << " / " << m->exportUsage().toStdString();
    EXPECT_FALSE(m->lessonDriveConnected());
    EXPECT_TRUE(m->dialogFolder(true).isEmpty());
    EXPECT_EQ(
        m->dialogFolder(false), QUrl::fromLocalFile(QString::fromStdString((dir / "exports").string())));
}

TEST_F(StorageSheet, UnfinishedMoveIsOfferedAgainAndTheCurrentFolderHidesIt)
{
    defaults.setMacLessonMigrationDestination((dir / "new").string());
    auto m = model();
    EXPECT_EQ(m->chosenLessons().toStdString(), (dir / "new").string());
    EXPECT_EQ(m->currentLessons().toStdString(), (dir / "lessons").string());
    EXPECT_TRUE(m->moveOffered());
    m->chooseLessons(QUrl::fromLocalFile(QString::fromStdString((dir / "lessons/").string())));
    EXPECT_FALSE(m->moveOffered()); // the same folder, written with a trailing separator
    settle(*m);
}

TEST_F(StorageSheet, MoveRuleAndMove)
{
    auto m = model();
    m->chooseLessons(QUrl::fromLocalFile(QString::fromStdString((dir / "new").string())));
    EXPECT_TRUE(m->moveEnabled());
    for (bool MoveBlockers::*field : { &MoveBlockers::recording, &MoveBlockers::stoppingRecording,
             &MoveBlockers::renderingOpenLesson, &MoveBlockers::structuredExport,
             &MoveBlockers::tabletExportWorking, &MoveBlockers::libraryJobsUnfinished }) {
        blockers = {};
        blockers.*field = true;
        m->refreshConditions();
        EXPECT_FALSE(m->moveEnabled());
        m->moveLessons();
        EXPECT_TRUE(moves.empty());
    }
    blockers = {};
    m->refreshConditions();
    EXPECT_TRUE(m->moveEnabled());

    storage->setMoving(true);
    EXPECT_FALSE(m->moveEnabled());
    EXPECT_EQ(m->moveTotal(), 1); // nothing planned yet: an empty bar against 1
    storage->setProgress(3, 12, 240'200'000, 912'000'000);
    EXPECT_EQ(m->moveProgressText(), QStringLiteral("3 of 12 · 240.2 MB of 912.0 MB"));
    m->chooseExports(QUrl::fromLocalFile(QStringLiteral("/tmp/elsewhere"))); // impossible while moving
    EXPECT_EQ(m->exports().toStdString(), (dir / "exports").string());
    storage->setMoving(false);
    EXPECT_TRUE(m->moveEnabled());

    m->moveLessons();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], dir / "new");
    settle(*m);
}

TEST_F(StorageSheet, NewExportsFolderTakesEffectAndItsLineFollows)
{
    auto m = model();
    settle(*m);
    writeBytes(dir / "other/old.mp4", 2'000'000);
    int folders = 0;
    QObject::connect(m.get(), &StorageSettingsModel::foldersChanged, [&] { ++folders; });
    m->chooseExports(QUrl::fromLocalFile(QString::fromStdString((dir / "other").string())));
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(m->exports().toStdString(), (dir / "other").string());
    EXPECT_TRUE(waitFor([&] {
        return m->exportUsage() == QStringLiteral("2.0 MB used · 310.50 GB free on drive");
    })) << m->exportUsage().toStdString();
}

TEST_F(StorageSheet, LatestRefreshWins)
{
    auto m = model();
    writeBytes(dir / "a/f", 1'000'000);
    writeBytes(dir / "b/f", 3'000'000);
    // The first choice measures a big tree, so its answer tends to come last.
    for (int i = 0; i < 200; ++i)
        writeBytes(dir / "a/tree" / std::to_string(i) / "f", 10);
    m->chooseLessons(QUrl::fromLocalFile(QString::fromStdString((dir / "a").string())));
    m->chooseLessons(QUrl::fromLocalFile(QString::fromStdString((dir / "b").string())));
    const int last = m->usageGeneration();
    settle(*m);
    // Let every measurement finish, then the line is still the last choice's.
    QThreadPool::globalInstance()->waitForDone(10'000);
    QCoreApplication::processEvents();
    EXPECT_EQ(m->usageGeneration(), last);
    EXPECT_EQ(m->lessonUsage(), QStringLiteral("3.0 MB used · 310.50 GB free on drive"));
}

} // namespace
} // namespace glyphory
