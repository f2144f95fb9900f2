// The lessons and exports folders and the lesson roots from the settings, and the anchors of
// chosen folders: recording, the restore that follows a drive to a new mount point, a malformed
// store, and the two writers under one lock.

#include "core/storage/MacStoragePaths.h"

#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <QSettings>
#include <gtest/gtest.h>

#include <thread>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

TEST(StorageFolders, DefaultsAndChoices)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    const fs::path standard = MacStoragePaths::moviesFolder() / "GlyphoryStudio";
    EXPECT_EQ(MacStoragePaths::lessonsFolder(defaults), standard);
    EXPECT_EQ(MacStoragePaths::exportsFolder(defaults), standard / "Exports");
    EXPECT_EQ(MacStoragePaths::lessonRoots(defaults), std::vector<fs::path> { standard });

    // Without a choice of its own the exports folder follows the lessons folder.
    defaults.setMacLessonsFolder("/data/Lessons");
    EXPECT_EQ(MacStoragePaths::exportsFolder(defaults), fs::path("/data/Lessons/Exports"));
    // A chosen exports folder wins, also after the lessons folder changes.
    defaults.setMacExportsFolder("/data/Videos Out");
    defaults.setMacLessonsFolder("/other/Lessons");
    EXPECT_EQ(MacStoragePaths::exportsFolder(defaults), fs::path("/data/Videos Out"));
    EXPECT_EQ(MacStoragePaths::lessonsFolder(defaults), fs::path("/other/Lessons"));
}

TEST(StorageFolders, AnUnfinishedMoveAddsItsDestinationAsASecondRoot)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    defaults.setMacLessonsFolder("/data/Lessons");
    const struct {
        const char* destination;
        std::vector<fs::path> roots;
    } cases[] = {
        { "/data/Lessons", { "/data/Lessons" } },
        { "/data/Lessons/", { "/data/Lessons" } },
        { "/media/u/Stick/Lessons", { "/data/Lessons", "/media/u/Stick/Lessons" } },
    };
    for (const auto& c : cases) {
        defaults.setMacLessonMigrationDestination(std::string(c.destination));
        EXPECT_EQ(MacStoragePaths::lessonRoots(defaults), c.roots) << c.destination;
    }
    EXPECT_EQ(MacStoragePaths::migrationDestinationKey, "macLessonMigrationDestination");
    EXPECT_EQ(MacStoragePaths::exportsFolderKey, "macExportsFolder");
}

// A second stick of the same name took the mount point, so the recorded drive came back one
// folder over: the restore records the folder at its new place and keeps the old entry.
TEST(StorageFolders, TheRestoreFollowsADriveToItsNewMountPoint)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    test::FakeMountTable table(
        { { "/", "ext4", "8:1", "/dev/sda1" }, { "/media/u/Stick", "vfat", "8:17", "/dev/sdb1" } });
    table.setVolumeId("8:17", "uuid 12AB");
    MacStoragePaths::rememberFolder("/media/u/Stick/Lessons", defaults, table);
    MacStoragePaths::rememberFolder("/media/u/Stick", defaults, table);
    const auto before = defaults.macFolderBookmarks();
    ASSERT_EQ(before.size(), 2u);

    MacStoragePaths::restoreBookmarkedAccess(defaults, table); // nothing moved
    EXPECT_EQ(defaults.macFolderBookmarks(), before);

    table.setMounts({ { "/", "ext4", "8:1", "/dev/sda1" }, { "/media/u/Stick", "vfat", "8:33", "/dev/sdc1" },
        { "/media/u/Stick1", "vfat", "8:49", "/dev/sdd1" } });
    table.setVolumeId("8:49", "uuid 12AB");
    MacStoragePaths::restoreBookmarkedAccess(defaults, table);
    const auto after = defaults.macFolderBookmarks();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after.at("/media/u/Stick/Lessons"), before.at("/media/u/Stick/Lessons"));
    const auto moved = FolderAnchor::decode(after.at("/media/u/Stick1/Lessons"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->folder, "/media/u/Stick1/Lessons");
    EXPECT_EQ(moved->drive, (DriveIdentity { "/media/u/Stick1", "vfat", "uuid 12AB" }));
    EXPECT_TRUE(after.count("/media/u/Stick1"));
    EXPECT_TRUE(MacStoragePaths::isDriveConnected("/media/u/Stick1/Lessons", defaults, table));
    EXPECT_FALSE(MacStoragePaths::isDriveConnected("/media/u/Stick/Lessons", defaults, table));

    // A drive that is nowhere now leaves the store alone.
    table.setMounts({ { "/", "ext4", "8:1", "/dev/sda1" } });
    MacStoragePaths::restoreBookmarkedAccess(defaults, table);
    EXPECT_EQ(defaults.macFolderBookmarks(), after);
}

TEST(StorageFolders, AMalformedStoreReadsAsEmptyForBothWriters)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    test::FakeMountTable table({ { "/", "ext4", "8:1", "/dev/sda1" } });
    MacStoragePaths::rememberFolder("/data/A", defaults, table);
    {
        QSettings raw(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
        QVariantMap map = raw.value(QStringLiteral("macFolderBookmarks")).toMap();
        map.insert(QStringLiteral("/c"), QStringLiteral("text"));
        raw.setValue(QStringLiteral("macFolderBookmarks"), map);
    }
    MacStoragePaths::restoreBookmarkedAccess(defaults, table);
    EXPECT_TRUE(defaults.macFolderBookmarks().empty());
    MacStoragePaths::rememberFolder("/data/B", defaults, table);
    const auto now = defaults.macFolderBookmarks();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now.begin()->first, "/data/B");
}

// Each writer reads the store, changes one entry and writes it all back: without one lock
// between them, concurrent writers drop each other's entries.
TEST(StorageFolders, ConcurrentAnchorWritesKeepEveryEntry)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    test::FakeMountTable table(
        { { "/", "ext4", "8:1", "/dev/sda1" }, { "/media/u/Stick1", "vfat", "8:49", "/dev/sdd1" } });
    table.setVolumeId("8:49", "uuid 12AB");
    // One anchor for the restore to move while the others are written.
    FolderAnchor old { "/media/u/Stick/L", { "/media/u/Stick", "vfat", "uuid 12AB" } };
    defaults.setMacFolderBookmarks({ { "/media/u/Stick/L", old.encoded() } });
    constexpr int threads = 4;
    constexpr int each = 10;
    std::vector<std::thread> writers;
    writers.reserve(threads);
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                MacStoragePaths::rememberFolder(
                    "/data/" + std::to_string(t) + "-" + std::to_string(i), defaults, table);
        });
    writers.emplace_back([&] { MacStoragePaths::restoreBookmarkedAccess(defaults, table); });
    for (auto& w : writers)
        w.join();
    const auto stored = defaults.macFolderBookmarks();
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(threads * each + 2));
    EXPECT_TRUE(stored.count("/media/u/Stick1/L"));
}

} // namespace
} // namespace glyphory
