// A disk that fills up in the middle of an upload: the upload pauses with the not-enough-space
// text and keeps every byte it had received. The test re-runs this program under
// `unshare -m --propagation private`, which mounts a 512 KiB tmpfs as the lessons folder.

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
    LessonReceiveWorker worker(events, [] { return false; }, Clock::system(), defaults);
    const Uuid id = Uuid::random();
    const std::int64_t total = 2 * 1024 * 1024;
    const Bytes chunk(64 * 1024, 0x42);
    for (std::int64_t offset = 0; offset < total && events.resumeInfos.empty(); offset += std::int64_t(chunk.size()))
        worker.handleChunk({ id, "Full", "media/big.bin", offset, total, chunk });
    const fs::path staged = lessons / ".incoming" / id.toString() / "media/big.bin";
    std::printf("paused=%s\n", events.resumeInfos.empty() ? "" : events.resumeInfos.back().error.value_or("").c_str());
    std::printf("failed=%s\n", events.failures.empty() ? "" : events.failures.back().second.c_str());
    std::error_code ec;
    const auto size = fs::file_size(staged, ec);
    std::printf("staged-exists=%s\n", ec ? "no" : "yes");
    std::printf("staged-whole-chunks=%s\n", !ec && size > 0 && size % chunk.size() == 0 ? "yes" : "no");
    std::printf("manifest-kept=%s\n", worker.state().manifests.contains(id) ? "yes" : "no");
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

} // namespace
} // namespace glyphory::test
