/*
 * Checks a cache of normalised narration copies by its effects on real temporary folders: which
 * entries exist, their names, inodes and modification times. The helpers forge file sizes and
 * times, so age and total size can be set without waiting or filling the disk. A request returns a
 * future, and result() or waitForFinished() blocks until the copy is there or the failure arrives.
 * Several tests therefore start two requests before waiting on either, to see callers share one
 * piece of work.
 */
#include "render/narration/NormalizedNarrationCache.h"

#include "core/support/AtomicFile.h"

#include "tests/render/narration/AudioFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace glyphory {
namespace {

using test::TempDir;
using Cache = NarrationNormalizer::Cache;
using Path = std::filesystem::path;

constexpr std::uint64_t MiB = 1024 * 1024;

// Works out the digest apart from the cache, so the tests can predict the path part of an entry
// name. The 20 bytes of SHA-1 become 40 digits.
std::string sha1Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < length; ++i) {
        // The zero padding matters: a byte of 7 must give "07", or the name would come out short.
        // The buffer holds two digits and the terminator.
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

// The default of 4800 frames is 0.1 s at 48 kHz. Parent folders are made first, so callers can
// name a path inside a lesson that does not exist yet.
void writeTone(const Path& path, std::int64_t frames = 4800)
{
    std::filesystem::create_directories(path.parent_path());
    test::writeWav(
        path, 48000, 1, frames, [](std::int64_t i, int) { return 0.1f * float(std::sin(double(i) * 0.05)); });
}

// Sets both access and modification time to a whole second. A failed ASSERT here leaves only this
// helper; the calling test runs on, marked as failed.
void setModified(const Path& path, std::int64_t secondsSinceEpoch)
{
    const timespec times[2] = { { secondsSinceEpoch, 0 }, { secondsSinceEpoch, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::int64_t modifiedSeconds(const Path& path)
{
    struct stat st { };
    ::stat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
}

// A file of `bytes` apparent size that takes no room on disk.
void sparseFile(const Path& path, std::uint64_t bytes, std::int64_t modified)
{
    {
        // The unnamed stream closes at once and leaves an empty file, which resize_file needs
        // because it does not create one.
        std::ofstream(path.string());
    }
    std::filesystem::resize_file(path, bytes);
    // Must come after the resize, which itself changes the modification time.
    setModified(path, modified);
}

// A set, because directory iteration has no fixed order. Throws when the folder does not exist, so
// callers that are unsure must check first.
std::set<std::string> names(const Path& folder)
{
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}

TEST(NormalizedNarrationCache, EntryKeyNamesTheSourceVersion)
{
    struct Case {
        std::optional<double> modified;
        const char* tail;
    };
    // Times appear in their short decimal form: a whole second keeps ".0", 0.1 stays "0.1", and a
    // missing time is written as 0.0.
    for (const Case c :
        { Case { 1700000000.0, ":42:1700000000.0" }, Case { 1700000000.25, ":42:1700000000.25" },
            Case { 0.1, ":42:0.1" }, Case { std::nullopt, ":42:0.0" } }) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(Cache::entryKey("/n/a b.wav", 42, c.modified),
            std::string("v2:-16LUFS:30dB:-1.5dBFS:5ms:/n/a b.wav") + c.tail);
    }
    const std::string name = Cache::entryFileName("/n/a b.wav", "key");
    // The name has 40 digits for the source path, a dash, then 64 digits for the key. Spelling the
    // second part out pins the naming, since a change to it would orphan the entries already on
    // users' disks.
    EXPECT_EQ(name,
        sha1Hex("/n/a b.wav") + "-2c70e12b7a0646f92279f427c7b38e7334d8e5389cff167a1dc30e73f826b683.caf");
}

TEST(NormalizedNarrationCache, MakesEachVersionOnceAndReusesIt)
{
    TempDir dir;
    const Path source = dir / "narration.wav";
    writeTone(source);
    Cache cache(dir / "cache");

    // Asked twice at once: one copy, the same answer for both.
    auto first = cache.normalized(source);
    auto second = cache.normalized(source);
    const Path entry = first.result();
    EXPECT_EQ(second.result(), entry);
    EXPECT_EQ(entry.parent_path(), dir / "cache");
    EXPECT_TRUE(entry.filename().string().starts_with(sha1Hex(source.string()) + "-"));
    // Exactly one name also shows that no temporary file was left beside the entry.
    EXPECT_EQ(names(dir / "cache"), std::set<std::string> { entry.filename().string() });
    EXPECT_EQ(test::readAudio(entry).frames(), 4800);

    // Asked again later: a hit that only marks the copy as used.
    struct stat before { };
    ::stat(entry.c_str(), &before);
    // Dated far back, so that a hit which renews the time can be told from one that does nothing.
    setModified(entry, 1000000000);
    EXPECT_EQ(cache.normalized(source).result(), entry);
    EXPECT_GT(modifiedSeconds(entry), 1000000000);
    struct stat after { };
    ::stat(entry.c_str(), &after);
    // The same inode means the copy was kept in place; writing a new file and renaming it over the
    // old one would change it.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A new version (touched, then resized) gets its own copy; older copies stay until pruned.
    setModified(source, 1600000000);
    const Path touched = cache.normalized(source).result();
    // The rewrite gets the same modification time as the touched version, so only the size can set
    // the two keys apart.
    writeTone(source, 9600);
    setModified(source, 1600000000);
    const Path resized = cache.normalized(source).result();
    EXPECT_NE(touched, entry);
    EXPECT_NE(resized, touched);
    // The first 41 characters are the 40 path digits and the dash. They stay equal because the
    // source path is the same; only the version part differs.
    EXPECT_EQ(touched.filename().string().substr(0, 41), entry.filename().string().substr(0, 41));
    EXPECT_EQ(resized.filename().string().substr(0, 41), entry.filename().string().substr(0, 41));
    EXPECT_EQ(names(dir / "cache").size(), 3u);
}

TEST(NormalizedNarrationCache, FailureReachesEveryWaiterAndIsNotKept)
{
    TempDir dir;
    const Path source = dir / "narration.wav";
    writeTone(source, 48000);
    // Cuts the file to 20000 bytes, too few for 48000 frames even at one byte each, so the header
    // promises more sound than the file holds.
    std::filesystem::resize_file(source, 20000);
    Cache cache(dir / "cache");
    // The second round asks again after a failure and must fail the same way, again without
    // leaving an entry.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto a = cache.normalized(source);
        auto b = cache.normalized(source);
        EXPECT_THROW(a.waitForFinished(), NarrationNormalizer::Failure);
        EXPECT_THROW(b.waitForFinished(), NarrationNormalizer::Failure);
        // The folder may not have been created at all, and names() would throw on that, hence the
        // test for existence first.
        EXPECT_TRUE(!std::filesystem::exists(dir / "cache") || names(dir / "cache").empty());
    }
    EXPECT_THROW(cache.normalized(dir / "missing.wav").waitForFinished(), FileError);
}

TEST(NormalizedNarrationCache, PrunesOldestPastTwoGibibytesDownToOneAndAHalf)
{
    struct Case {
        int files; // of 512 MiB each, oldest first
        std::set<std::string> left;
    };
    // Four files are exactly 2 GiB, which is not past the limit, so all stay. Five are 2.5 GiB:
    // dropping "0" leaves 2 GiB, dropping "1" leaves 1.5 GiB, and pruning stops there.
    for (const Case& c : { Case { 4, { "0", "1", "2", "3" } }, Case { 5, { "2", "3", "4" } } }) {
        SCOPED_TRACE(c.files);
        TempDir dir;
        Cache cache(dir.path());
        std::filesystem::create_directory(dir / "folder"); // folders do not count and stay
        for (int i = 0; i < c.files; ++i)
            sparseFile(dir / std::to_string(i), 512 * MiB, 1600000000 + i);
        cache.prune();
        auto expected = c.left;
        expected.insert("folder");
        EXPECT_EQ(names(dir.path()), expected);
    }
}

TEST(NormalizedNarrationCache, NeverPrunesACopyHandedOutInThisRun)
{
    TempDir dir;
    const Path source = dir / "narration.wav";
    writeTone(source);
    std::filesystem::create_directory(dir / "cache");
    // Newer than anything the run writes, so the run's own copies are the oldest.
    const auto future = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count()
        + 100000;
    for (int i = 0; i < 5; ++i)
        sparseFile(dir / "cache" / ("filler-" + std::to_string(i)), 512 * MiB, future + i);

    Cache cache(dir / "cache");
    const Path entry = cache.normalized(source).result(); // prunes after making it
    EXPECT_TRUE(std::filesystem::exists(entry));
    // The entry is the oldest file but stays, and its size still counts. From 2.5 GiB plus the
    // entry, removing filler-0 and filler-1 leaves 1.5 GiB plus the entry, still a little too
    // much, so filler-2 goes as well.
    EXPECT_EQ(
        names(dir / "cache"), (std::set<std::string> { entry.filename().string(), "filler-3", "filler-4" }));

    // Two more fillers bring the total to 2 GiB plus the entry, just past the limit, so the
    // explicit prune has work to do and must again pass over the oldest file.
    sparseFile(dir / "cache" / "filler-5", 512 * MiB, future + 5);
    sparseFile(dir / "cache" / "filler-6", 512 * MiB, future + 6);
    cache.prune();
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(cache.normalized(source).result(), entry);
}

TEST(NormalizedNarrationCache, RemovesTheRetiredFolderInsideTheLessonOncePerRun)
{
    TempDir dir;
    const Path bundle = dir / "lesson.glyphory";
    writeTone(bundle / "audio" / "narration.wav");
    const Path retired = bundle / "audio" / "audio-normalized";
    test::writeFile(retired / "old.caf", "old");
    Cache cache(dir / "cache");

    const Path entry = cache.normalized(bundle, "audio/narration.wav").result();
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_FALSE(std::filesystem::exists(retired));

    // Puts the folder back to show that a second request through the same Cache does not clear it
    // again.
    test::writeFile(retired / "again.caf", "again");
    EXPECT_EQ(cache.normalized(bundle, "audio/narration.wav").result(), entry);
    EXPECT_TRUE(std::filesystem::exists(retired / "again.caf"));
}

TEST(NormalizedNarrationCache, LeavesEverythingOutsideTheLessonAlone)
{
    TempDir dir;
    const Path bundle = dir / "lesson.glyphory";
    std::filesystem::create_directories(bundle);
    // This file really exists, so "../outside.wav" and the link cannot be refused merely because
    // nothing is there.
    writeTone(dir / "outside.wav");
    test::writeFile(dir / "audio-normalized" / "keep.caf", "keep");
    // A link inside the lesson that leads out of it.
    std::filesystem::create_directory_symlink(dir.path(), bundle / "link");
    Cache cache(dir / "cache");

    for (const char* path : { "../outside.wav", "/outside.wav", "link/outside.wav" }) {
        SCOPED_TRACE(path);
        EXPECT_THROW(cache.normalized(bundle, path).waitForFinished(), Error);
    }
    // A file named directly (not from a lesson) is normalised, and nothing beside it is removed.
    EXPECT_TRUE(std::filesystem::exists(cache.normalized(dir / "outside.wav").result()));
    // The folder has the name of the retired one and sits beside the source, yet stays because no
    // lesson was given.
    EXPECT_TRUE(std::filesystem::exists(dir / "audio-normalized" / "keep.caf"));
}

TEST(NormalizedNarrationCache, CacheFolderIsUnderTheUserCacheFolder)
{
    // Only the last two path parts are checked; what comes before them depends on the user's
    // environment.
    const Path folder = NarrationNormalizer::cacheFolder();
    EXPECT_EQ(folder.filename(), "audio-normalized");
    EXPECT_EQ(folder.parent_path().filename(), "app.glyphory.studio");
}

} // namespace
} // namespace glyphory
