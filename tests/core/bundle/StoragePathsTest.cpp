// The lessons folder from the settings, and the drive rule: the longest mount point above a
// folder, a recorded drive identity, and folders on removable media whose drive is gone.

#include "core/lesson/ProjectBundle.h"
#include "core/storage/MacStoragePaths.h"

#include "tests/support/TestSupport.h"

#include <QSettings>
#include <gtest/gtest.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// A folder on removable media that no test machine has mounted.
const fs::path kAbsentDrive = "/media/glyphory-test-absent-drive/Lessons";

TEST(Defaults, LessonsFolderFromTheSettings)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    EXPECT_EQ(MacStoragePaths::lessonsFolder(defaults), MacStoragePaths::moviesFolder() / "GlyphoryStudio");
    EXPECT_EQ(ProjectBundle::lessonsFolder(defaults), MacStoragePaths::lessonsFolder(defaults));

    // Another writer of the same store is seen by the next read.
    Defaults other(dir / "settings.ini");
    other.setMacLessonsFolder("/data/My Lessons/");
    EXPECT_EQ(MacStoragePaths::lessonsFolder(defaults), fs::path("/data/My Lessons/"));
    other.setMacLessonsFolder(std::nullopt);
    EXPECT_EQ(MacStoragePaths::lessonsFolder(defaults), MacStoragePaths::moviesFolder() / "GlyphoryStudio");
}

TEST(Defaults, ABookmarkStoreWithAnyOtherValueReadsAsEmpty)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    const std::map<std::string, Bytes> stored { { "/a", Bytes { 1, 2 } }, { "/b", Bytes {} } };
    defaults.setMacFolderBookmarks(stored);
    EXPECT_EQ(defaults.macFolderBookmarks(), stored);
    {
        QSettings raw(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
        QVariantMap map = raw.value(QStringLiteral("macFolderBookmarks")).toMap();
        map.insert(QStringLiteral("/c"), QStringLiteral("text"));
        raw.setValue(QStringLiteral("macFolderBookmarks"), map);
    }
    EXPECT_TRUE(defaults.macFolderBookmarks().empty());
}

TEST(DriveRule, MountTableLines)
{
    const auto mounts = MacStoragePaths::parseMountInfo(
        "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "90 25 8:17 / /media/u/My\\040Stick rw,nosuid shared:40 master:2 - vfat /dev/sdb1 rw\n"
        "91 25 0:50 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "garbage\n");
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0], (MountEntry { "/", "ext4", "source /dev/sda1" }));
    EXPECT_EQ(mounts[1], (MountEntry { "/media/u/My Stick", "vfat", "source /dev/sdb1" }));
    EXPECT_EQ(mounts[2], (MountEntry { "/run/user/1000", "tmpfs", "dev 0:50" }));
}

TEST(DriveRule, ConnectedOrNot)
{
    const std::vector<MountEntry> mounts {
        { "/", "ext4", "uuid root" },
        { "/mnt/Drive", "ext4", "uuid drive" },
        { "/media/u/Stick", "vfat", "uuid stick" },
        { "/home", "ext4", "uuid home" },
    };
    const DriveIdentity drive { "/mnt/Drive", "ext4", "uuid drive" };
    struct Case {
        const char* path;
        std::optional<DriveIdentity> recorded;
        bool connected;
    };
    const Case cases[] = {
        { "/home/u/Videos/GlyphoryStudio", std::nullopt, true },
        { "/mnt/Drive/Lessons", std::nullopt, true },
        { "/mnt/Drive", std::nullopt, true }, // the mount point itself
        { "/mnt/Drive2/Lessons", std::nullopt, false }, // not on Drive: the separator counts
        { "/media/u/Stick/Lessons", std::nullopt, true },
        { "/media/u/Gone/Lessons", std::nullopt, false }, // falls through to the root drive
        { "/run/media/u/Gone", std::nullopt, false },
        { "/media", std::nullopt, true },
        { "/mnt/Drive/Lessons", drive, true },
        { "/mnt/Drive/Lessons", DriveIdentity { "/mnt/Drive", "ext4", "uuid other" },
            false }, // another drive there now
        { "/mnt/Drive2/Lessons", DriveIdentity { "/mnt/Drive2", "ext4", "uuid d2" }, false },
        { "/home/u/L", DriveIdentity { "/home", "ext4", "uuid home" }, true },
        { "/home/u/L", DriveIdentity { "/home", "ext4", "uuid old-home" }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MacStoragePaths::isDriveConnected(fs::path(c.path), mounts, c.recorded), c.connected)
            << c.path << (c.recorded ? " with a record" : "");
}

TEST(DriveRule, RecordedIdentitiesAgainstTheLiveMountTable)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    const fs::path folder = dir / "Lessons";
    EXPECT_TRUE(MacStoragePaths::isDriveConnected(folder, defaults));

    const auto here = MacStoragePaths::currentDrive(folder);
    ASSERT_TRUE(here);
    EXPECT_EQ(DriveIdentity::decode(here->encoded()), here);
    defaults.setMacFolderBookmarks({ { folder.string(), here->encoded() } });
    EXPECT_TRUE(MacStoragePaths::isDriveConnected(folder, defaults));

    DriveIdentity gone = *here;
    gone.volumeId = "uuid 00000000-gone";
    defaults.setMacFolderBookmarks({ { folder.string(), gone.encoded() } });
    EXPECT_FALSE(MacStoragePaths::isDriveConnected(folder, defaults));
    try {
        MacStoragePaths::requireDriveConnected(folder, "Lesson", defaults);
        ADD_FAILURE() << "connected";
    } catch (const StorageError& e) {
        EXPECT_EQ(std::string(e.what()), "Lesson drive not connected: " + folder.string());
    }
}

TEST(DriveRule, ANewLessonNeedsItsDrive)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    defaults.setMacLessonsFolder(kAbsentDrive.string());
    try {
        ProjectBundle::createNew(defaults);
        ADD_FAILURE() << "created";
    } catch (const StorageError& e) {
        EXPECT_EQ(std::string(e.what()), "Lesson drive not connected: " + kAbsentDrive.string());
    }
    EXPECT_FALSE(fs::exists(kAbsentDrive.parent_path()));

    defaults.setMacLessonsFolder((dir / "Lessons").string());
    const ProjectBundle made = ProjectBundle::createNew(defaults);
    EXPECT_EQ(made.url().parent_path(), dir / "Lessons");
    EXPECT_EQ(made.url().filename().string().rfind("Lesson 2", 0), 0u) << made.url();
    EXPECT_EQ(made.url().extension(), ".glyphory");
}

} // namespace
} // namespace glyphory
