// Reading the mount table and finding the mount that holds a path, checked against the
// system's own findmnt and df.

#include "core/storage/MountTable.h"
#include "core/storage/IntakeHousekeeping.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// Seven lines go in and four entries come out. The other three are dropped without failing the
// rest: the bare word has no fields to read, "relative" is not an absolute mount point, and the
// last line lacks the dash that comes before the file system type.
TEST(MountTable, ParsesMountInfoLines)
{
    const auto mounts = parseMountInfo(
        "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "90 25 8:17 / /media/u/My\\040Stick rw,nosuid shared:40 master:2 - vfat /dev/sdb1 rw\n"
        "91 25 0:50 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "92 25 0:51 / /tmp/back\\134slash rw - tmpfs my\\040src rw\n"
        "garbage\n"
        "93 25 0:52 / relative rw - tmpfs tmpfs rw\n"
        "94 25 0:53 / /no/dash rw shared:3\n");
    ASSERT_EQ(mounts.size(), 4u);
    // An entry lists the mount point, the file system type, the device number and the source. The
    // first and third come from before the dash, the other two from after it.
    EXPECT_EQ(mounts[0], (MountEntry { "/", "ext4", "8:1", "/dev/sda1" }));
    // The table writes a space as octal \040, and the entry holds the decoded text. This line also
    // has two optional fields before the dash where the first has one and the third none, so the
    // type cannot be read at a fixed position.
    EXPECT_EQ(mounts[1], (MountEntry { "/media/u/My Stick", "vfat", "8:17", "/dev/sdb1" }));
    EXPECT_EQ(mounts[2], (MountEntry { "/run/user/1000", "tmpfs", "0:50", "tmpfs" }));
    // \134 is an escaped backslash, and the source after the dash is decoded as well as the mount
    // point.
    EXPECT_EQ(mounts[3], (MountEntry { "/tmp/back\\slash", "tmpfs", "0:51", "my src" }));
}

// A mount point matches only at whole path pieces: /mnt/Drive2/L begins with the text /mnt/Drive
// but belongs to "/", and /mnt/Drive/innerx stays with /mnt/Drive.
TEST(MountTable, LongestMountPointPrefixPieceByPiece)
{
    const std::vector<MountEntry> mounts {
        { "/", "ext4", "8:1", "/dev/sda1" }, { "/mnt/Drive", "ext4", "8:17", "/dev/sdb1" },
        { "/mnt/Drive/inner", "vfat", "8:33", "/dev/sdc1" },
        { "/mnt/Drive", "xfs", "8:49", "/dev/sdd1" }, // mounted on top of the first one
    };
    const std::pair<const char*, const char*> cases[] = {
        { "/", "/" },
        { "/home/u", "/" },
        { "/mnt/Drive", "/mnt/Drive" },
        { "/mnt/Drive/L", "/mnt/Drive" },
        { "/mnt/Drive2/L", "/" },
        { "/mnt/Drive/inner/x", "/mnt/Drive/inner" },
        { "/mnt/Drive/innerx", "/mnt/Drive" },
    };
    for (const auto& [path, expected] : cases) {
        const auto m = mountOf(path, mounts);
        ASSERT_TRUE(m) << path;
        EXPECT_EQ(m->mountPoint, expected) << path;
    }
    // Two entries share the mount point /mnt/Drive. The later one covers the earlier, so a tie in
    // length must go to the last match, here xfs and not ext4.
    EXPECT_EQ(mountOf("/mnt/Drive/L", mounts)->fileSystem, "xfs");

    // The one-pass reading of the table text gives the same answers.
    const std::string text = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                             "2 1 8:17 / /mnt/Drive rw - ext4 /dev/sdb1 rw\n"
                             "3 2 8:33 / /mnt/Drive/inner rw shared:7 - vfat /dev/sdc1 rw\n"
                             "4 1 8:49 / /mnt/Drive rw - xfs /dev/sdd1 rw\n"
                             "5 1 8:65 / /mnt/My\\040Drive rw - xfs /dev/sde1 rw\n";
    ASSERT_EQ(parseMountInfo(text).size(), 5u);
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(mountOfInText(text, path), mountOf(path, parseMountInfo(text))) << path;
    // The path arrives with a plain space while the text holds \040, so the one-pass reader must
    // decode a mount point before comparing it.
    EXPECT_EQ(mountOfInText(text, "/mnt/My Drive/x")->device, "8:65");
    // Without a single entry, not even "/", the answer is empty and no root is made up.
    EXPECT_FALSE(mountOf("/x", {}));
}

TEST(MountTable, ResolvesLinksAndKeepsAMissingTail)
{
    test::TempDir dir;
    fs::create_directories(dir / "real/sub");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The expected paths start from the canonical folder, because the temporary folder may itself
    // be reached through a link.
    const fs::path real = fs::canonical(dir / "real");
    EXPECT_EQ(resolvedFolderPath(dir / "link/sub"), real / "sub");
    EXPECT_EQ(resolvedFolderPath(dir / "link/missing/deeper/"), real / "missing/deeper");
    // The piece "missing" does not exist on disk, so the ".." after it is worked out on the path
    // itself and cancels it.
    EXPECT_EQ(resolvedFolderPath(dir / "link/missing/../sub"), real / "sub");
}

// The table kept between changes and a fresh read of it must give the same entry.
TEST(MountTable, TheKeptTableMatchesAFreshRead)
{
    test::TempDir dir;
    for (const fs::path& path : { fs::path("/"), dir.path(), dir.path() / "missing/deeper",
             fs::path("/proc/self"), fs::path("/dev"), fs::path("/sys/fs"), fs::path("/etc/hostname") }) {
        const fs::path resolved = resolvedFolderPath(path);
        EXPECT_EQ(MountTable::system().mountOf(resolved), SystemMountTable::mountOfFromTable(resolved))
            << path;
    }
}

std::string commandOutput(const std::vector<std::string>& args)
{
    // The first element is the program and the rest its arguments, so the list must not be empty.
    // A failed run gives an empty string, which the caller takes as a reason to skip.
    const auto r = test::runProcess(args.front(), { args.begin() + 1, args.end() });
    return r.exitCode == 0 ? r.out : std::string();
}

// findmnt and df read the same table through util-linux and coreutils: our answers must agree.
TEST(MountTable, TheLiveTableAgreesWithFindmntAndDf)
{
    test::TempDir dir;
    fs::create_directories(dir / "a");
    const auto& table = MountTable::system();
    ASSERT_FALSE(table.mounts().empty());
    for (const fs::path& path :
        { fs::path("/"), dir.path() / "a", fs::path("/proc/self"), fs::path("/dev") }) {
        std::string target = commandOutput({ "findmnt", "-n", "-o", "TARGET", "-T", path.string() });
        if (target.empty())
            GTEST_SKIP() << "findmnt is not available";
        while (!target.empty() && target.back() == '\n')
            target.pop_back();
        // The path is resolved first because mounts are matched by path pieces: /proc/self is a
        // link, and its target decides the mount.
        const auto mount = table.mountOf(resolvedFolderPath(path));
        ASSERT_TRUE(mount) << path;
        EXPECT_EQ(mount->mountPoint, target) << path;
    }
    std::istringstream df(commandOutput({ "df", "-B1", "--output=avail", (dir / "a").string() }));
    std::string header;
    long long avail = -1;
    df >> header >> avail;
    const auto ours = table.availableBytes(dir / "a");
    ASSERT_TRUE(ours);
    // Other writers on this disk may move the figure a little between the two readings.
    EXPECT_NEAR(static_cast<double>(*ours), static_cast<double>(avail), 64.0 * 1024 * 1024);
    // Both "not" and "yet" are missing, so the search climbs two levels to the folder made above.
    EXPECT_EQ(nearestExistingFolder(dir / "a/not/yet"), dir / "a");
}

} // namespace
} // namespace glyphory
