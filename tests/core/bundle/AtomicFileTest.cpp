// The atomic writer: the mode of what it writes, and what a failure leaves.

#include "core/support/AtomicFile.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace glyphory
