// A disk that fills up, or a drive that goes away, in the middle of an upload: nothing that
// arrived is lost; a full disk pauses the upload with the not-enough-space text. The test re-runs this
// program under `unshare -m --propagation private`, which mounts a 512 KiB tmpfs as the lessons folder.

#include "IntakeFixtures.h"

#include "core/intake/LessonReceiveWorker.h"
#include "core/support/Defaults.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace glyphory::test {

namespace fs = std::filesystem;

int runDiskFullScenario(const char* folder)
{
    const fs::path root(folder);
    const fs::path lessons = root / "Tiny";
    if (!mountTmpfs(lessons, "512k"))
        return 0;
    say("namespace", "ok");
    Defaults defaults(root / "settings.ini");
    defaults.setMacLessonsFolder(lessons.string());
    RecordingEvents events;
    LessonReceiveWorker worker(
        events, [] { return false; }, Clock::system(), defaults, MountTable::system());
    const Uuid id = Uuid::random();
    const std::int64_t total = 2 * 1024 * 1024;
    const Bytes chunk(64 * 1024, 0x42);
    for (std::int64_t offset = 0; offset < total && events.resumeInfos.empty();
         offset += std::int64_t(chunk.size()))
        worker.handleChunk({ id, "Full", "media/big.bin", offset, total, chunk });
    const fs::path staged = lessons / ".incoming" / id.toString() / "media/big.bin";
    say("paused", events.resumeInfos.empty() ? "" : events.resumeInfos.back().error.value_or(""));
    say("failed", events.failures.empty() ? "" : events.failures.back().second);
    std::error_code ec;
    const auto size = fs::file_size(staged, ec);
    say("staged-exists", !ec);
    say("staged-whole-chunks", !ec && size > 0 && size % chunk.size() == 0);
    say("manifest-kept", worker.state().manifests.contains(id));
    return 0;
}

// The lessons drive (a folder bound at /media/Stick, on a private /media) goes away after three
// chunks and comes back.
int runUnplugScenario(const char* folder)
{
    const fs::path root(folder);
    const fs::path data = root / "stick-data";
    fs::create_directories(data);
    if (!mountTmpfs("/media", "1m") || !bindMount(data, "/media/Stick"))
        return 0;
    say("namespace", "ok");
    const fs::path lessons = "/media/Stick/Lessons";
    fs::create_directories(lessons);
    Defaults defaults(root / "settings.ini");
    defaults.setMacLessonsFolder(lessons.string());
    RecordingEvents events;
    FakeClock clock;
    LessonReceiveWorker worker(
        events, [] { return false; }, clock, defaults, MountTable::system());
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
    say("answered-while-gone", events.resumeInfos.size() > answersBefore);
    say("written-while-gone", fs::exists("/media/Stick/Lessons", ec));
    say("failed-while-gone", events.failures.empty() ? "no" : events.failures.back().second);

    bindMount(data, "/media/Stick");
    clock.advance(1);
    worker.handleResumeQuery({ id, { { "media/big.bin", total } } });
    const auto& have = events.resumeInfos.back().have;
    const auto held = have.find("media/big.bin");
    say("held-after-return",
        std::to_string(held == have.end() ? -1LL : static_cast<long long>(held->second)));
    return 0;
}

namespace {

TEST(DiskFull, UploadPausesAndKeepsWhatArrived)
{
    TempDir dir;
    const auto run = runInPrivateMountNamespace({ "--disk-full-scenario", dir.path().string() });
    GLYPHORY_SKIP_WITHOUT_MOUNT_NAMESPACE(run);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.said("paused"), "Not enough space on Tiny. Leave 2 GB free.") << run.out;
    EXPECT_EQ(run.said("failed"), "Not enough space on Tiny. Leave 2 GB free.");
    EXPECT_EQ(run.said("staged-exists"), "yes");
    EXPECT_EQ(run.said("staged-whole-chunks"), "yes") << "a torn chunk is cut back, the rest stays";
    EXPECT_EQ(run.said("manifest-kept"), "no");
}

TEST(DiskFull, UnpluggedDriveKeepsWhatArrivedAndResumesWhenBack)
{
    TempDir dir;
    const auto run = runInPrivateMountNamespace({ "--unplug-scenario", dir.path().string() });
    GLYPHORY_SKIP_WITHOUT_MOUNT_NAMESPACE(run);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // While the drive is gone nothing is answered or written (not on the folder left behind),
    // and the upload is not failed; once it is back the three chunks are still held.
    EXPECT_EQ(run.said("answered-while-gone"), "no") << run.out;
    EXPECT_EQ(run.said("written-while-gone"), "no");
    EXPECT_EQ(run.said("failed-while-gone"), "no");
    EXPECT_EQ(run.said("held-after-return"), std::to_string(3 * 65'536));
}

} // namespace
} // namespace glyphory::test
