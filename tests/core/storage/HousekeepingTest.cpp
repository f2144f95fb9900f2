// The free-space guard and its message, the out-of-space test, the sweep of stale upload
// staging and the slow main-work log line.

#include "core/storage/IntakeHousekeeping.h"
#include "core/support/AtomicFile.h"

#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// Runs the storage housekeeping functions against inputs set by hand: a fake mount table supplies
// the free space and volume names, and a fake clock supplies the time. Only the sweep works on
// real files, inside a temporary directory whose entries are given older modification times first.
// The free-space cases check both the refusal and the name it shows, and the failure cases check
// which exceptions count as a full disk. The slow-work test reads its result from the Qt log,
// which a scoped handler collects.
TEST(FreeSpace, TheTwoGigabyteMargin)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    defaults.setMacLessonsFolder("/data/Lessons");
    test::FakeMountTable table({ { "/", "ext4", "8:1", "/dev/sda1" } });
    table.setVolumeName("/", "Lesson Disk");
    const struct {
        std::optional<std::int64_t> free;
        std::int64_t bytes;
        bool enough;
    } cases[] = {
        { 1'999'999'999, 0, false }, { 2'000'000'000, 0, true }, { 2'000'000'100, 100, true },
        { 2'000'000'100, 101, false },
        { std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
            false }, // no wrap
        { std::nullopt, 1'000'000'000'000, true }, // cannot tell: goes ahead
    };
    // Exactly 2 GB left over is enough: 2,000,000,100 free minus 100 leaves 2,000,000,000 and
    // passes, while minus 101 leaves 1,999,999,999 and is refused. In the case with both values at
    // their maximum, adding the margin to the bytes would overflow 64 bits.
    for (const auto& c : cases) {
        table.setAvailableBytes("/", c.free);
        const auto message = ensureFreeSpace(c.bytes, dir.path(), table, defaults);
        EXPECT_EQ(message,
            c.enough ? std::nullopt
                     : std::optional<std::string>("Not enough space on Lesson Disk. Leave 2 GB free."))
            << c.bytes;
    }
    // A folder not made yet is measured on its nearest existing ancestor.
    table.setAvailableBytes("/", 5);
    EXPECT_TRUE(ensureFreeSpace(0, dir / "a/b/c", table, defaults));
    // The query went to the temporary directory because a, b and c do not exist.
    EXPECT_EQ(table.lastSpaceQuery(), dir.path());
    // A volume without a name is named by the lessons folder.
    table.setVolumeName("/", std::nullopt);
    EXPECT_EQ(notEnoughSpaceMessage(dir / "a", table, defaults),
        "Not enough space on /data/Lessons. Leave 2 GB free.");
}

TEST(FreeSpace, OutOfSpaceFailures)
{
    // Keeps the exception alive after its handler ends, as isOutOfSpace takes an exception_ptr.
    // The result is null if nothing was thrown.
    const auto thrown = [](auto throwIt) {
        try {
            throwIt();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    const auto enospc = std::make_error_code(std::errc::no_space_on_device);
    // Builds three layers: an Error around a runtime_error around the filesystem_error. Only the
    // innermost carries the error code, so the check has to unwrap more than one level.
    const auto nestedTwice = [&] {
        try {
            try {
                throw fs::filesystem_error("write", "/x", enospc);
            } catch (...) {
                std::throw_with_nested(std::runtime_error("saving the chunk"));
            }
        } catch (...) {
            std::throw_with_nested(Error("The upload stopped."));
        }
    };
    EXPECT_TRUE(isOutOfSpace(thrown([&] { throw fs::filesystem_error("write", "/x", enospc); })));
    EXPECT_TRUE(isOutOfSpace(thrown([] { throw std::system_error(ENOSPC, std::system_category()); })));
    EXPECT_TRUE(isOutOfSpace(thrown([] { throw FileError("Cannot write", "/x", ENOSPC); })));
    EXPECT_TRUE(isOutOfSpace(thrown(nestedTwice)));
    EXPECT_FALSE(isOutOfSpace(thrown([] { throw FileError("Cannot write", "/x", EACCES); })));
    EXPECT_FALSE(isOutOfSpace(thrown([] { throw std::system_error(EIO, std::generic_category()); })));
    // The wording alone does not count without an error code.
    EXPECT_FALSE(isOutOfSpace(thrown([] { throw std::runtime_error("No space left on device"); })));
    EXPECT_FALSE(isOutOfSpace(thrown([] { throw 28; })));
    EXPECT_FALSE(isOutOfSpace(std::exception_ptr()));
}

void setModified(const fs::path& path, double unixSeconds)
{
    const timespec times[2]
        = { { static_cast<time_t>(unixSeconds), 0 }, { static_cast<time_t>(unixSeconds), 0 } };
    // Without AT_SYMLINK_NOFOLLOW, stamping old-link would change the folder it points to and
    // leave the link itself looking new.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(Sweep, StaleStagingGoesAtStartUp)
{
    test::TempDir dir;
    test::FakeClock clock;
    const double now = clock.wallNow().unixSeconds();
    const fs::path incoming = dir / "Lessons/.incoming";
    EXPECT_EQ(sweepIncoming(dir / "Lessons", clock), 0u); // nothing to list

    test::writeFile(incoming / "OLD/media/a.mov", "x");
    test::writeFile(incoming / "NEW/project.json", "{}");
    test::writeFile(incoming / ".hidden-old", "x");
    test::writeFile(dir / "outside/keep.txt", "keep");
    fs::create_directory_symlink(dir / "outside", incoming / "old-link");
    // Times are set after all files are written, because adding an entry to a folder renews that
    // folder's modification time. 25 and 23 hours lie on either side of the age limit.
    setModified(incoming / "OLD", now - 25 * 3600);
    setModified(incoming / "NEW", now - 23 * 3600);
    setModified(incoming / ".hidden-old", now - 25 * 3600);
    setModified(incoming / "old-link", now - 25 * 3600);
    setModified(dir / "outside", now - 48 * 3600);

    // The three are OLD, .hidden-old and the link itself.
    EXPECT_EQ(sweepIncoming(dir / "Lessons", clock), 3u);
    EXPECT_FALSE(fs::exists(incoming / "OLD"));
    EXPECT_FALSE(fs::exists(incoming / ".hidden-old"));
    EXPECT_FALSE(fs::is_symlink(incoming / "old-link"));
    EXPECT_TRUE(fs::exists(incoming / "NEW/project.json"));
    EXPECT_EQ(test::readFile(dir / "outside/keep.txt"), "keep"); // a link is removed, not followed
}

// A Qt message handler is a plain function pointer, so its lambda can capture nothing and the
// lines have to be static. Each new capture clears them, and the destructor puts the previous
// handler back.
struct LogCapture {
    static inline std::vector<std::string> lines;
    QtMessageHandler previous;
    LogCapture()
    {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                              const QString& text) {
            if (type == QtCriticalMsg && std::string_view(context.category) == "app.glyphory.studio.transfer")
                lines.push_back(text.toStdString());
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
};

TEST(SlowMainWork, OnlyWorkAboveFiftyMillisecondsIsLogged)
{
    LogCapture capture;
    test::FakeClock clock;
    const double start = clock.uptime();
    clock.advance(0.050);
    logSlowMainWork("receive snapshot", start, clock);
    EXPECT_TRUE(LogCapture::lines.empty());
    // The start stays the same, so the measured time is now 50.1 ms, just over the limit. The NaN
    // start below adds no line.
    clock.advance(0.0001);
    logSlowMainWork("receive snapshot", start, clock);
    logSlowMainWork("receive complete", std::nan(""), clock);
    ASSERT_EQ(LogCapture::lines.size(), 1u);
    EXPECT_EQ(LogCapture::lines[0], "Main work receive snapshot 50.100000 ms");
}

} // namespace
} // namespace glyphory
