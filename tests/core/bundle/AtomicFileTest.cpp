// The atomic writer: the mode of what it writes, and what a failure leaves.

#include "core/support/AtomicFile.h"
#include "core/support/FileCopy.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
thread_local bool t_failFolderSync = false;
} // namespace

// The writer lives in a static library linked into this program, so its fsync() calls come here:
// a folder's sync can be made to fail (EIO), which no folder does on demand.
extern "C" int fsync(int fd)
{
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat st { };
    if (t_failFolderSync && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

namespace glyphory {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path)
{
    struct stat st { };
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask)
        : m_old(::umask(mask))
    { }
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

// A private umask keeps files private: the writer never widens the mode beyond it.
TEST(AtomicFile, TheModeIsNeverWiderThanTheUmaskAllows)
{
    struct Case {
        mode_t umask;
        mode_t asked;
        unsigned expected;
    };
    for (const Case c : { Case { 022, 0644, 0644 }, Case { 077, 0644, 0600 }, Case { 027, 0666, 0640 },
             Case { 0, 0600, 0600 }, Case { 077, 0600, 0600 } }) {
        UmaskScope scope(c.umask);
        test::TempDir dir;
        writeFileAtomically(dir / "f", "x", c.asked);
        EXPECT_EQ(modeOf(dir / "f"), c.expected) << "umask " << c.umask << " mode " << c.asked;
        EXPECT_EQ(narrowedByUmask(c.asked), c.expected);
    }
}

TEST(AtomicFile, AFailedWriteLeavesTheTargetAndNoTemporaryFile)
{
    test::TempDir dir;
    writeFileAtomically(dir / "f", "old");
    // The temporary file cannot be made: its name is taken by nothing, but the folder is gone.
    EXPECT_THROW(writeFileAtomically(dir / "missing" / "f", "new"), FileError);
    // The rename fails: the target is a folder that is not empty.
    test::writeFile(dir / "d" / "inside", "x");
    try {
        writeFileAtomically(dir / "d", "new");
        ADD_FAILURE() << "written";
    } catch (const FileNotDurableError&) {
        ADD_FAILURE() << "a failure before the rename is no durability problem";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot replace"), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::readFile(dir / "f"), "old");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "d", "f" }));
}

// When only the folder cannot be synced after the rename, the new content is in place: the error
// says so instead of claiming the target untouched.
TEST(AtomicFile, AFolderSyncFailureAfterTheRenameSaysTheFileWasReplaced)
{
    test::TempDir dir;
    writeFileAtomically(dir / "f", "old");
    t_failFolderSync = true;
    try {
        writeFileAtomically(dir / "f", "new");
        ADD_FAILURE() << "no error";
    } catch (const FileNotDurableError& e) {
        EXPECT_EQ(e.errnoValue(), EIO);
        EXPECT_NE(std::string(e.what()).find("in place"), std::string::npos) << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another error: " << e.what();
    }
    t_failFolderSync = false;
    EXPECT_EQ(test::readFile(dir / "f"), "new");
}

// A streamed file appears only at commit; one dropped (a failure, a cancel) leaves nothing; one
// that must not replace keeps what is there.
TEST(AtomicOutputFile, AppearsAtCommitAndLeavesNothingWhenDropped)
{
    test::TempDir dir;
    {
        AtomicOutputFile out(dir / "f");
        out.write("one ");
        out.write("two");
        EXPECT_FALSE(fs::exists(dir / "f"));
        EXPECT_EQ(test::readFile(out.temporaryPath()), "one two");
        EXPECT_TRUE(out.commit());
    }
    EXPECT_EQ(test::readFile(dir / "f"), "one two");
    {
        AtomicOutputFile dropped(dir / "f");
        dropped.write("half");
    }
    {
        AtomicOutputFile kept(dir / "f");
        kept.write("other");
        EXPECT_FALSE(kept.commit(AtomicOutputFile::Existing::keep));
    }
    {
        AtomicOutputFile fresh(dir / "g");
        fresh.write("g");
        EXPECT_TRUE(fresh.commit(AtomicOutputFile::Existing::keep));
    }
    EXPECT_EQ(test::readFile(dir / "f"), "one two");
    EXPECT_EQ(test::readFile(dir / "g"), "g");
    EXPECT_EQ(test::atomicWriteTemporaries(dir.path()), std::vector<std::string> {});
}

// A name near the file system's limit still gets a temporary (its name cut whole characters
// short); the sweep still knows it.
TEST(AtomicOutputFile, TakesTargetsWithTheLongestNames)
{
    test::TempDir dir;
    std::string name(178, 'a');
    for (int i = 0; i < 30; ++i)
        name += "\xc3\xa9"; // é, which the cut at byte 237 would split
    name += "zzzzzzzz.mp4"; // 250 bytes
    AtomicOutputFile out(dir / name);
    const std::string temporary = out.temporaryPath().filename().string();
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_EQ(atomicWriteTarget(temporary), name.substr(0, 236));
    out.write("x");
    out.commit();
    EXPECT_EQ(test::readFile(dir / name), "x");
}

// The sweep takes what writers that are gone left, never the file of one still writing.
TEST(AtomicOutputFile, TheSweepRemovesLeftoversButNotLiveTemporaries)
{
    test::TempDir dir;
    test::writeFile(dir / ".f.tmp-0123456789ab", "left by a crash");
    test::writeFile(dir / ".f.tmp-notours", "kept");
    AtomicOutputFile live(dir / "f");
    live.write("new");
    removeAtomicWriteLeftovers(dir.path());
    EXPECT_FALSE(fs::exists(dir / ".f.tmp-0123456789ab"));
    EXPECT_TRUE(fs::exists(dir / ".f.tmp-notours"));
    EXPECT_EQ(test::atomicWriteTemporaries(dir.path()),
        std::vector<std::string> { live.temporaryPath().filename().string() });
    EXPECT_TRUE(live.commit());
    EXPECT_EQ(test::readFile(dir / "f"), "new");
}

// The one copy: the bytes as they are; a folder, a FIFO or a symbolic link is refused without
// being read (and without blocking on the FIFO).
TEST(FileCopy, CopiesRegularFilesOnly)
{
    test::TempDir dir;
    test::writeFile(dir / "source", std::string(3 << 20, 'q') + "end");
    {
        AtomicOutputFile out(dir / "copy");
        EXPECT_EQ(copyFileInto(dir / "source", out.fd(), dir / "copy").size, (3 << 20) + 3);
        out.commit();
    }
    EXPECT_EQ(test::readFile(dir / "copy"), test::readFile(dir / "source"));

    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "source", dir / "link");
    for (const char* refused : { "folder", "fifo", "link" }) {
        AtomicOutputFile out(dir / "copy");
        EXPECT_THROW(copyFileInto(dir / refused, out.fd(), dir / "copy"), Error) << refused;
    }
    EXPECT_EQ(test::readFile(dir / "copy"), test::readFile(dir / "source"));
}

} // namespace
} // namespace glyphory
