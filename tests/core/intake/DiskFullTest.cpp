// A disk that fills up, or a drive that goes away, in the middle of an upload: nothing that
// arrived is lost; a full disk pauses the upload with the not-enough-space text. The test re-runs this
// program under `unshare -m --propagation private`, which mounts a 512 KiB tmpfs as the lessons folder.

#include "IntakeFixtures.h"

#include "core/intake/LessonReceiveWorker.h"
#include "core/support/Defaults.h"
#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

namespace glyphory::test {

namespace fs = std::filesystem;

int runDiskFullScenario(const char* folder)
{
    const fs::path root(folder);
    const fs::path lessons = root / "Tiny";
    fs::create_directories(lessons);
    if (::mount("tmpfs", lessons.c_str(), "tmpfs", 0, "size=512k") != 0) {
        std::printf("mount-failed=%s\n", std::strerror(errno));
        return 0;
    }
    std::printf("namespace=ok\n");
    Defaults defaults(root / "settings.ini");
    defaults.setMacLessonsFolder(lessons.string());
    RecordingEvents events;
    LessonReceiveWorker worker(
        events, [] { return false; }, Clock::system(), defaults);
    const Uuid id = Uuid::random();
    const std::int64_t total = 2 * 1024 * 1024;
    const Bytes chunk(64 * 1024, 0x42);
    for (std::int64_t offset = 0; offset < total && events.resumeInfos.empty();
         offset += std::int64_t(chunk.size()))
        worker.handleChunk({ id, "Full", "media/big.bin", offset, total, chunk });
    const fs::path staged = lessons / ".incoming" / id.toString() / "media/big.bin";
    std::printf("paused=%s\n",
        events.resumeInfos.empty() ? "" : events.resumeInfos.back().error.value_or("").c_str());
    std::printf("failed=%s\n", events.failures.empty() ? "" : events.failures.back().second.c_str());
    std::error_code ec;
    const auto size = fs::file_size(staged, ec);
    std::printf("staged-exists=%s\n", ec ? "no" : "yes");
    std::printf("staged-whole-chunks=%s\n", !ec && size > 0 && size % chunk.size() == 0 ? "yes" : "no");
    std::printf("manifest-kept=%s\n", worker.state().manifests.contains(id) ? "yes" : "no");
    return 0;
}

// The lessons drive (a folder bound at /media/Stick, on a private /media) goes away after three
// chunks and comes back.
int runUnplugScenario(const char* folder)
{
    const fs::path root(folder);
    const fs::path data = root / "stick-data";
    fs::create_directories(data);
    if (::mount("tmpfs", "/media", "tmpfs", 0, "size=1m") != 0) {
        std::printf("mount-failed=%s\n", std::strerror(errno));
        return 0;
    }
    fs::create_directories("/media/Stick");
    const auto plug = [&] { return ::mount(data.c_str(), "/media/Stick", nullptr, MS_BIND, nullptr) == 0; };
    if (!plug()) {
        std::printf("mount-failed=%s\n", std::strerror(errno));
        return 0;
    }
    std::printf("namespace=ok\n");
    const fs::path lessons = "/media/Stick/Lessons";
    fs::create_directories(lessons);
    Defaults defaults(root / "settings.ini");
    defaults.setMacLessonsFolder(lessons.string());
    RecordingEvents events;
    FakeClock clock;
    LessonReceiveWorker worker(
        events, [] { return false; }, clock, defaults);
    const Uuid id = Uuid::random();
    const std::int64_t total = 300'000;
    const Bytes chunk(65'536, 0x42);
    worker.handleResumeQuery({ id, { { "media/big.bin", total } } });
    for (int i = 0; i < 3; ++i)
        worker.handleChunk({ id, "Unplugged", "media/big.bin", i * 65'536, total, chunk });
    const auto answersBefore = events.resumeInfos.size();

    ::umount("/media/Stick");
    worker.handleChunk({ id, "Unplugged", "media/big.bin", 3 * 65'536, total, chunk });
    worker.handleResumeQuery({ id, { { "media/big.bin", total } } });
    std::error_code ec;
    std::printf("answered-while-gone=%s\n", events.resumeInfos.size() > answersBefore ? "yes" : "no");
    std::printf("written-while-gone=%s\n", fs::exists("/media/Stick/Lessons", ec) ? "yes" : "no");
    std::printf(
        "failed-while-gone=%s\n", events.failures.empty() ? "no" : events.failures.back().second.c_str());

    plug();
    clock.advance(1);
    worker.handleResumeQuery({ id, { { "media/big.bin", total } } });
    const auto& have = events.resumeInfos.back().have;
    const auto held = have.find("media/big.bin");
    std::printf("held-after-return=%lld\n", held == have.end() ? -1LL : static_cast<long long>(held->second));
    return 0;
}

namespace {

TEST(DiskFull, UploadPausesAndKeepsWhatArrived)
{
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    TempDir dir;
    const auto r = runProcess(
        "unshare", { "-m", "--propagation", "private", self, "--disk-full-scenario", dir.path().string() });
    std::map<std::string, std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    if (out["namespace"] != "ok")
        GTEST_SKIP() << "no private mount namespace can be made here: " << r.err << out["mount-failed"];
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(out["paused"], "Not enough space on Tiny. Leave 2 GB free.") << r.out;
    EXPECT_EQ(out["failed"], "Not enough space on Tiny. Leave 2 GB free.");
    EXPECT_EQ(out["staged-exists"], "yes");
    EXPECT_EQ(out["staged-whole-chunks"], "yes") << "a torn chunk is cut back, the rest stays";
    EXPECT_EQ(out["manifest-kept"], "no");
}

TEST(DiskFull, UnpluggedDriveKeepsWhatArrivedAndResumesWhenBack)
{
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    TempDir dir;
    const auto r = runProcess(
        "unshare", { "-m", "--propagation", "private", self, "--unplug-scenario", dir.path().string() });
    std::map<std::string, std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    if (out["namespace"] != "ok")
        GTEST_SKIP() << "no private mount namespace can be made here: " << r.err << out["mount-failed"];
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // While the drive is gone nothing is answered or written (not on the folder left behind),
    // and the upload is not failed; once it is back the three chunks are still held.
    EXPECT_EQ(out["answered-while-gone"], "no") << r.out;
    EXPECT_EQ(out["written-while-gone"], "no");
    EXPECT_EQ(out["failed-while-gone"], "no");
    EXPECT_EQ(out["held-after-return"], std::to_string(3 * 65'536));
}

} // namespace
} // namespace glyphory::test
