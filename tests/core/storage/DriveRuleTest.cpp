// The drive rule: the longest mount point above a folder, the folder's recorded anchor, and
// folders on removable media whose drive is gone (which must never fall through to the disk
// below).

#include "core/storage/MacStoragePaths.h"

#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

TEST(DriveRule, ConnectedOrNot)
{
    test::FakeMountTable table({
        { "/", "ext4", "8:1", "/dev/sda1" },
        { "/mnt/Drive", "ext4", "8:17", "/dev/sdb1" },
        { "/media/u/Stick", "vfat", "8:33", "/dev/sdc1" },
        { "/home", "ext4", "8:2", "/dev/sda2" },
        { "/run", "tmpfs", "0:25", "tmpfs" },
    });
    table.setVolumeId("8:17", "uuid drive");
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
        { "/media/u/Stick", std::nullopt, true },
        { "/media/u/Gone/Lessons", std::nullopt, false }, // a leftover folder on the system disk
        { "/media/other/Lessons", std::nullopt, false }, // falls through to the system disk
        { "/run/media/u/Gone", std::nullopt, false }, // falls through to the /run tmpfs
        { "/media", std::nullopt, true },
        { "/mnt/Drive/Lessons", drive, true },
        { "/mnt/Drive/Lessons", DriveIdentity { "/mnt/Drive", "ext4", "uuid other" },
            false }, // another drive
        { "/mnt/Drive/Lessons", DriveIdentity { "/mnt/Drive", "vfat", "uuid drive" }, false },
        { "/mnt/Drive2/Lessons", DriveIdentity { "/mnt/Drive2", "ext4", "uuid d2" }, false },
        { "/home/u/L", DriveIdentity { "/home", "ext4", "dev 8:2" }, true },
        { "/home/u/L", DriveIdentity { "/home", "ext4", "dev 8:99" }, false }, // another home disk
        { "/srv/disk/L", DriveIdentity { "/srv/disk", "ext4", "uuid srv" }, false }, // unplugged: on "/" now
        // A record made while the folder sat on the system disk does not make a leftover count.
        { "/media/other/Lessons", DriveIdentity { "/", "ext4", "dev 8:1" }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MacStoragePaths::isDriveConnected(fs::path(c.path), table, c.recorded), c.connected)
            << c.path << (c.recorded ? " with a record" : "");
}

TEST(DriveRule, AnchorsSurviveTheirStoredForm)
{
    const FolderAnchor anchor { "/media/u/My\nStick/Lessons",
        { "/media/u/My\nStick", "vfat", "uuid 12AB-34CD" } };
    EXPECT_EQ(FolderAnchor::decode(anchor.encoded()), anchor);
    const auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    for (const std::string_view bad : { std::string_view(""), std::string_view("/media/x\nvfat\nuuid 1"),
             std::string_view("glyphory-anchor 1\n5:/a/b"),
             std::string_view("glyphory-anchor 1\n2:/a2:/a0:0:x"),
             std::string_view("glyphory-anchor 1\n99999999999:/a") })
        EXPECT_FALSE(FolderAnchor::decode(bytes(bad))) << bad;
    Bytes trailing = anchor.encoded();
    trailing.push_back('x');
    EXPECT_FALSE(FolderAnchor::decode(trailing));
}

// The anchor recorded for the chosen folder also covers what lies inside it (staging,
// bundles); the nearest recorded folder above counts.
TEST(DriveRule, AFolderInsideAnAnchoredFolderFollowsItsAnchor)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    test::FakeMountTable table(
        { { "/", "ext4", "8:1", "/dev/sda1" }, { "/srv/disk", "ext4", "8:17", "/dev/sdb1" } });
    MacStoragePaths::rememberFolder("/srv/disk/Lessons", defaults, table);
    const fs::path bundle = "/srv/disk/Lessons/.incoming/5A1B";
    EXPECT_TRUE(MacStoragePaths::isDriveConnected(bundle, defaults, table));
    EXPECT_TRUE(
        MacStoragePaths::isDriveConnected("/srv/disk/Other", defaults, table)); // no anchor: connected
    table.unmount("/srv/disk");
    EXPECT_FALSE(MacStoragePaths::isDriveConnected(bundle, defaults, table));
    EXPECT_FALSE(MacStoragePaths::isDriveConnected("/srv/disk/Lessons/", defaults, table));
    try {
        MacStoragePaths::requireDriveConnected(bundle, "Lesson", defaults, table);
        ADD_FAILURE() << "connected";
    } catch (const StorageError& e) {
        EXPECT_EQ(std::string(e.what()), "Lesson drive not connected: " + bundle.string());
    }
    // Another disk mounted there is not the recorded one.
    table.mount({ "/srv/disk", "ext4", "8:33", "/dev/sdc1" });
    EXPECT_FALSE(MacStoragePaths::isDriveConnected(bundle, defaults, table));
    table.unmount("/srv/disk");
    table.mount({ "/srv/disk", "ext4", "8:17", "/dev/sdb1" });
    EXPECT_TRUE(MacStoragePaths::isDriveConnected(bundle, defaults, table));
}

TEST(DriveRule, RecordedAnchorsAgainstTheLiveMountTable)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    const fs::path folder = dir / "Lessons";
    EXPECT_TRUE(MacStoragePaths::isDriveConnected(folder, defaults, MountTable::system()));

    MacStoragePaths::rememberFolder(folder, defaults, MountTable::system());
    const auto stored = defaults.macFolderBookmarks();
    ASSERT_EQ(stored.size(), 1u);
    const auto anchor = FolderAnchor::decode(stored.begin()->second);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(stored.begin()->first, folder.string());
    EXPECT_EQ(anchor->folder, (fs::canonical(dir.path()) / "Lessons").string());
    EXPECT_TRUE(MacStoragePaths::isDriveConnected(folder, defaults, MountTable::system()));

    FolderAnchor gone = *anchor;
    gone.drive.volumeId = "uuid 00000000-gone";
    defaults.setMacFolderBookmarks({ { folder.string(), gone.encoded() } });
    EXPECT_FALSE(MacStoragePaths::isDriveConnected(folder, defaults, MountTable::system()));
    try {
        MacStoragePaths::requireDriveConnected(folder, "Export", defaults, MountTable::system());
        ADD_FAILURE() << "connected";
    } catch (const StorageError& e) {
        EXPECT_EQ(std::string(e.what()), "Export drive not connected: " + folder.string());
    }
}

} // namespace
} // namespace glyphory
