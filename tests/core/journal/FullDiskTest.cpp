// The journal on a disk that fills up: a small tmpfs mounted for the test (skipped where this
// process may not mount one).

#include "core/lesson/RecordingReplay.h"
#include "core/recording/RecordingJournal.h"
#include "core/support/AtomicFile.h"

#include "tests/core/journal/JournalFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

// Gives a test a 512 KB tmpfs of its own below a temporary folder. SetUp() mounts it, fill() takes
// the remaining space at the moment the test wants writes to fail, and removing filler() gives
// that space back.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_mountPoint);
        if (::mount("tmpfs", m_mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        // Set only after a successful mount: TearDown() also runs for a skipped test and must then
        // unmount nothing.
        m_mounted = true;
    }
    void TearDown() override
    {
        // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open,
        // so that m_dir can delete its folder afterwards.
        if (m_mounted)
            ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    }

    // Fills the disk to the last byte with one file.
    void fill()
    {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string chunk(4096, 'x');
        // A refused write halves the size, from 4096 down to 1 and then 0, which ends the loop.
        // The smaller writes use up a remainder that a whole chunk no longer fits into.
        for (std::size_t size = chunk.size(); size > 0;) {
            if (::write(fd, chunk.data(), size) <= 0)
                size /= 2;
        }
        ::close(fd);
    }
    fs::path filler() const { return m_mountPoint / "filler"; }

    TempDir m_dir;
    // Built from m_dir, so it has to be declared after it.
    fs::path m_mountPoint = m_dir / "disk";
    bool m_mounted = false;
};

TEST_F(FullDisk, RetriesThenDegradesWithoutHarmingEarlierLines)
{
    const ProjectBundle bundle = ProjectBundle::create(m_mountPoint, "Full");
    writeFile(bundle.recordingMarkerURL(), "");
    std::mutex mutex;
    std::vector<std::string> reports;
    auto journal = RecordingJournal::create(bundle, [&](const std::string& text) {
        std::lock_guard lock(mutex);
        reports.push_back(text);
    });
    auto reportCount = [&] {
        std::lock_guard lock(mutex);
        return reports.size();
    };

    for (std::uint32_t n = 1; n <= 3; ++n)
        journal->record(StrokeChange { numberedStroke(n) }, true);
    journal->synchronize().get();
    const std::string before = readFile(bundle.journalURL());

    fill();
    // Longer than any slack left in the journal's last page: written in part, then refused.
    journal->record(StrokeChange { numberedStroke(4, 600) }, true);
    EXPECT_THROW(journal->synchronize().get(), FileError);
    EXPECT_TRUE(journal->hasFailed());
    EXPECT_EQ(reportCount(), 2u); // the failed line, and the checkpoint that could not be written
    EXPECT_THROW(std::rethrow_exception(journal->currentFailure()), FileError);

    const std::string after = readFile(bundle.journalURL());
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.find('\n', before.size()), std::string::npos) << "no second line after the earlier ones";

    journal->record(StrokeChange { numberedStroke(5) }); // degraded, still full: one report
    // wait() and not get(): the disk is still full, and get() would rethrow a failure here.
    journal->synchronize().wait();
    EXPECT_EQ(reportCount(), 3u);

    fs::remove(filler());
    // With space again, the checkpoint covers all five changes, including number 4, whose line was
    // refused, and number 5, recorded while degraded.
    journal->synchronize().get();
    EXPECT_EQ(readRecordingCheckpoint(bundle.snapshotURL()).sequence, 5u);
    std::vector<Stroke> expected;
    for (std::uint32_t n = 1; n <= 5; ++n)
        expected.push_back(numberedStroke(n, n == 4 ? 600 : 3));
    EXPECT_EQ(bundle.loadContents().strokes, expected);

    // A finish after the failure still empties the journal and removes the checkpoint, so the
    // lesson must load the same from its documents alone.
    journal->finish(bundle.loadProject(), expected).get();
    EXPECT_EQ(fs::file_size(bundle.journalURL()), 0u);
    EXPECT_FALSE(fs::exists(bundle.snapshotURL()));
    fs::remove(bundle.recordingMarkerURL());
    EXPECT_EQ(bundle.loadContents().strokes, expected);
    EXPECT_EQ(reportCount(), 3u);
}

} // namespace
} // namespace glyphory::test
