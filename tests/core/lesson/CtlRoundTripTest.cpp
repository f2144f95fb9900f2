// glyphoryctl's round trip: a person's first check of a lesson file.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace glyphory {
namespace {

TEST(CtlRoundTrip, WritesTheSameDocumentBack)
{
    test::TempDir dir;
    for (const std::string name : { "project.json", "strokes.json", "events.json" }) {
        const auto in = test::sourcePath("samples/lesson.glyphory/" + name);
        const auto out = dir / name;
        const auto r = test::runCtl({ "roundtrip", in.string(), "-o", out.string() });
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(test::readFile(out)), nlohmann::json::parse(test::readFile(in)))
            << name;
    }
}

TEST(CtlRoundTrip, BadInputExitsNonZeroWithTheSentence)
{
    const auto r = test::runCtl({ "roundtrip", "-", "--kind", "strokes" }, R"([{"pane":{}}])");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "glyphoryctl: standard input: Missing required key \"id\". (at [0])\n");
    EXPECT_TRUE(r.out.empty());

    const auto missing = test::runCtl({ "roundtrip", "/nonexistent/project.json" });
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Cannot open /nonexistent/project.json"), std::string::npos);

    const auto unknownKind = test::runCtl({ "roundtrip", "lesson.txt" });
    EXPECT_EQ(unknownKind.exitCode, 2);
}

// On a full disk the tool fails and the file it was to replace keeps every byte (it is never
// truncated and written in place). A small tmpfs is mounted for it (skipped where that is not
// allowed).
TEST(CtlRoundTrip, AFullDiskNeverShortensTheFileItReplaces)
{
    test::TempDir dir;
    const auto disk = dir / "disk";
    std::filesystem::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount { disk };

    // An output of several pages, so that what truncating the old file frees cannot hold it.
    std::string events = "[";
    for (int i = 0; i < 400; ++i)
        events += std::string(i ? "," : "")
            + R"({"button":0,"isTablet":false,"kind":"move","pressure":0,"t":)" + std::to_string(i)
            + R"(,"x":320,"y":240})";
    events += "]";
    const auto in = dir / "events.json";
    test::writeFile(in, events);
    const auto target = disk / "events.json";
    const std::string old(3000, 'x');
    test::writeFile(target, old);
    // Fill the disk to the last byte.
    const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'f');
    for (std::size_t size = chunk.size(); size > 0;)
        if (::write(fd, chunk.data(), size) <= 0)
            size /= 2;
    ::close(fd);

    const auto r = test::runCtl({ "roundtrip", in.string(), "-o", target.string() });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(target.string()), std::string::npos) << r.err;
    const std::string now = test::readFile(target);
    EXPECT_TRUE(now == old) << "the file now holds " << now.size() << " bytes";
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(disk))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "events.json", "filler" }));
}

} // namespace
} // namespace glyphory
