// The tools' picture outputs on a full disk: the command fails with the path in its sentence and
// the file it was to replace keeps every byte (written beside it and renamed, never in place).
// A small tmpfs is mounted for it (skipped where that is not allowed).

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

void fillToTheLastByte(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'f');
    for (std::size_t size = chunk.size(); size > 0;)
        if (::write(fd, chunk.data(), size) <= 0)
            size /= 2;
    ::close(fd);
}

TEST(CtlFullDisk, APictureOutputNeverShortensTheFileItReplaces)
{
    test::TempDir dir;
    const auto made = test::runCtl({ "sample-lesson", dir.path().string(), "--seconds", "2" });
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const fs::path bundle = dir / "Sample.glyphory";

    struct Case {
        const char* command;
        std::string target; // the file on the full disk that must stay whole
        std::vector<std::string> args;
    };
    const fs::path disk = dir / "disk";
    const std::vector<Case> cases {
        { "scratchpad", (disk / "copy.png").string(),
            { "scratchpad", bundle.string(), "-o", (disk / "copy.png").string() } },
        { "thumbs", (disk / "thumb-1.png").string(),
            { "thumbs", bundle.string(), "--quick", "-o", disk.string() } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        fs::create_directories(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        struct Unmount {
            fs::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount { disk };

        const std::string old(3000, 'x');
        test::writeFile(c.target, old);
        fillToTheLastByte(disk / "filler");

        const auto r = test::runCtl(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.target), std::string::npos) << r.err;
        const std::string now = test::readFile(c.target);
        EXPECT_TRUE(now == old) << "the file now holds " << now.size() << " bytes";
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(disk))
            names.push_back(e.path().filename().string());
        std::vector<std::string> expected { fs::path(c.target).filename().string(), "filler" };
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

} // namespace
} // namespace glyphory
