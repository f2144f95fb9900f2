// The preview audio cache: the key and the file name it gives, what changes the name and what
// does not, the offline export into the cache and its trim.

#include "core/wire/RenderLook.h"
#include "preview/sound/PreviewAudioCache.h"
#include "tests/preview/sound/SoundFixtures.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace glyphory::preview {
namespace {

namespace fs = std::filesystem;
using namespace glyphory::test;

// Gives the modification time as the key must print it: seconds plus nanoseconds in one double,
// written by RenderLook::number. For dates like these a double steps by about 0.24 µs, so a text
// built straight from tv_nsec could differ from the key in its last digits.
std::string mtimeText(const fs::path& file)
{
    struct ::stat st { };
    EXPECT_EQ(::lstat(file.c_str(), &st), 0);
    return RenderLook::number(double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
}

// A failed ASSERT leaves only this function, not the test that called it: the test is marked as
// failed but goes on with its next line.
void run(const std::string& program, const std::vector<std::string>& args)
{
    const auto r = runProcess(program, args);
    ASSERT_EQ(r.exitCode, 0) << program << ": " << r.err;
}

TEST(PreviewAudioCache, KeyListsTheBundlesOwnFilesAndNamesTheFileBySha256)
{
    TempDir dir;
    const fs::path bundle = dir / "Key.glyphory";
    fs::create_directories(bundle / "audio");
    writeFile(bundle / "project.json", "{}");
    writeFile(bundle / "audio" / "a.wav", "12345");
    // Dates are set after the files are written, because a write moves the modification time. The
    // half second here gives one time with a fraction beside one of whole seconds.
    run("touch", { "-d", "2026-01-02 03:04:05.5", (bundle / "audio" / "a.wav").string() });
    run("touch", { "-d", "2026-01-02 03:04:05", (bundle / "project.json").string() });

    const std::string key = previewAudioCacheKey(bundle, true);
    // The flag runs straight into the first path. Each file then gives path:size:time, sorted by
    // path, so audio/a.wav (5 bytes) comes before project.json (2 bytes). A newline stands between
    // the lines but not after the last one; any change here renames every cached file.
    const std::string expected = "preview-audio-v2:" + bundle.string() + ":true" + bundle.string()
        + "/audio/a.wav:5:" + mtimeText(bundle / "audio" / "a.wav") + "\n" + bundle.string()
        + "/project.json:2:" + mtimeText(bundle / "project.json");
    EXPECT_EQ(key, expected);
    EXPECT_NE(mtimeText(bundle / "project.json").find(".0"), std::string::npos); // whole seconds as "N.0"

    writeFile(dir / "key.txt", key);
    // The digest comes from a separate tool, so the test does not rely on the hashing it checks.
    // sha256sum prints 64 hex digits and then the file name, hence the cut at 64.
    const auto digest = runProcess("sha256sum", { (dir / "key.txt").string() });
    const fs::path url = previewAudioCacheURL(dir / "cache", bundle, true);
    EXPECT_EQ(url.parent_path(), dir / "cache");
    EXPECT_EQ(url.filename().string(), digest.out.substr(0, 64) + ".m4a");
}

TEST(PreviewAudioCache, OnlyTheLessonsOwnFilesChangeTheName)
{
    TempDir dir;
    const fs::path bundle = dir / "Table.glyphory";
    fs::create_directories(bundle / "audio");
    writeFile(bundle / "project.json", "{}");
    writeFile(bundle / "audio" / "a.wav", "sound");
    const fs::path folder = dir / "cache-folder";
    // Reads the bundle from disk again on every call, so each call sees the changes made so far.
    auto name = [&](bool penTaps = true) { return previewAudioCacheURL(folder, bundle, penTaps); };
    const fs::path before = name();
    EXPECT_NE(name(false), before) << "pen taps on and off";

    struct Case {
        const char* what;
        std::function<void()> change;
        bool renames;
    };
    // The cases run in order on one bundle and build on each other: the last removes the photo
    // that the one before it wrote. Nothing changes until the loop calls each function. Skipping
    // goes by name as well as by folder, as the plain file called cache under audio shows.
    const std::vector<Case> cases = {
        { "hidden file", [&] { writeFile(bundle / ".DS_Store", "x"); }, false },
        { "inside a hidden folder",
            [&] { fs::create_directories(bundle / ".work"), writeFile(bundle / ".work/x", "x"); }, false },
        { "bundle cache",
            [&] { fs::create_directories(bundle / "cache"), writeFile(bundle / "cache/t.png", "x"); },
            false },
        { "tap-reduced mix",
            [&] {
                fs::create_directories(bundle / "audio/tap-reduced"),
                    writeFile(bundle / "audio/tap-reduced/m.wav", "x");
            },
            false },
        { "a file named cache", [&] { writeFile(bundle / "audio/cache", "x"); }, false },
        { "a link", [&] { fs::create_symlink(bundle / "audio/a.wav", bundle / "audio/link.wav"); }, false },
        { "an empty folder", [&] { fs::create_directories(bundle / "photos"); }, false },
        { "size", [&] { writeFile(bundle / "audio/a.wav", "sound!"); }, true },
        { "date only",
            [&] {
                // The content stays at the 6 bytes of the size case, so only the time in the key
                // can change the name.
                run("touch", { "-d", "2020-05-05 05:05:05", (bundle / "audio/a.wav").string() });
            },
            true },
        { "new file", [&] { writeFile(bundle / "photos/p.jpg", "x"); }, true },
        { "removed file", [&] { fs::remove(bundle / "photos/p.jpg"); }, true },
    };
    fs::path current = before;
    for (const Case& c : cases) {
        c.change();
        const fs::path now = name();
        if (c.renames)
            EXPECT_NE(now, current) << c.what;
        else
            EXPECT_EQ(now, current) << c.what;
        // Each case is compared with the name just before it, so a change that wrongly renames
        // fails its own case and not the ones that follow.
        current = now;
    }
    // A bundle that cannot be walked gives a key without lines.
    EXPECT_EQ(previewAudioCacheKey(dir / "missing.glyphory", false),
        "preview-audio-v2:" + (dir / "missing.glyphory").string() + ":false");
}

// The timeline runs one second past the given length, so an export must also write the silence
// after the clip: 2 s of tone gives a 3 s file.
media::AudioTimeline toneTimeline(const fs::path& file, double seconds)
{
    media::AudioTimeline timeline;
    timeline.tracks.push_back({ { media::AudioClip { file, 0.5, 0, seconds, 1, 1 } }, 1 });
    timeline.duration = seconds + 1;
    return timeline;
}

TEST(PreviewAudioCache, ExportWritesAacInMpeg4BesideTheTargetAndNeverReplaces)
{
    TempDir dir;
    writeSound(dir / "tone.wav", tone(2, 0.3));
    const fs::path folder = dir / "preview-audio";
    const fs::path target = folder / (std::string(64, 'a') + ".m4a");
    std::vector<QString> lines;
    auto log = [&](const QString& line) { lines.push_back(line); };
    ASSERT_TRUE(exportPreviewAudio(toneTimeline(dir / "tone.wav", 2), target, log));
    EXPECT_TRUE(lines.empty());
    const auto probe = runProcess("ffprobe",
        { "-v", "error", "-show_entries",
            "stream=codec_name,sample_rate,channels:format=format_name,duration", "-of", "default=nw=1",
            target.string() });
    EXPECT_NE(probe.out.find("codec_name=aac"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("format_name=mov,mp4,m4a"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("sample_rate=48000"), std::string::npos) << probe.out;
    // Skips the nine characters of "duration="; stod then stops at the end of the number.
    const double duration = std::stod(probe.out.substr(probe.out.find("duration=") + 9));
    // AAC is stored in packets of 1024 samples, about 21 ms at 48 kHz, so the length need not be
    // exactly 3 s.
    EXPECT_NEAR(duration, 3.0, 0.03);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string> { target.filename().string() }) << "the work file is gone";

    // A second export finds the file in place: it stays, the new work file goes.
    const auto inode = [](const fs::path& p) {
        // A work file renamed over the target would bring its own inode, so an equal number shows
        // that the first file is still there, which the name alone could not.
        struct ::stat st { };
        ::stat(p.c_str(), &st);
        return st.st_ino;
    };
    const auto first = inode(target);
    // An existing target counts as success. The shorter tone is not compared with the file in
    // place: the name is taken to stand for the content.
    ASSERT_TRUE(exportPreviewAudio(toneTimeline(dir / "tone.wav", 1), target, log));
    EXPECT_EQ(inode(target), first);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // An unreadable clip: the export fails, says so and leaves nothing behind.
    const fs::path other = folder / (std::string(64, 'b') + ".m4a");
    writeFile(dir / "broken.wav", "RIFF....WAVEjunk");
    EXPECT_FALSE(exportPreviewAudio(toneTimeline(dir / "broken.wav", 1), other, log));
    // The log is shared by all exports in this test, and the two that succeeded wrote nothing, so
    // this is its first line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Preview audio cache export failed: ")))
        << lines[0].toStdString();
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // A folder that cannot be made.
    writeFile(dir / "plain", "x");
    // A regular file already has the folder's name, so the export stops before any encoding and
    // reports it with a different message from a failed one.
    EXPECT_FALSE(exportPreviewAudio(toneTimeline(dir / "tone.wav", 1), dir / "plain" / "x.m4a", log));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Preview audio cache unavailable: ")))
        << lines[1].toStdString();
}

TEST(PreviewAudioCache, TrimRemovesTheLeastRecentlyUsedDownTo500MBAndKeepsTheFileInUse)
{
    TempDir dir;
    const fs::path folder = dir / "preview-audio";
    fs::create_directories(folder);
    struct File {
        const char* name;
        const char* size;
        const char* date;
    };
    // 1.15 GB of sparse files; "in-use" is the oldest of all.
    const std::vector<File> files = {
        { "in-use.m4a", "150M", "2026-01-01" },
        { "old.m4a", "300M", "2026-02-01" },
        { "middle.m4a", "200M", "2026-03-01" },
        { "recent.m4a", "250M", "2026-04-01" },
        { "newest.m4a", "200M", "2026-05-01" },
        { "other.tmp", "900M", "2020-01-01" },
    };
    // truncate sets a size without writing data, so the trim has to count file lengths and not
    // disk blocks. The date comes second because changing the size also moves the modification
    // time.
    for (const File& f : files) {
        run("truncate", { "-s", f.size, (folder / f.name).string() });
        run("touch", { "-d", f.date, (folder / f.name).string() });
    }
    // The five .m4a files hold 1100 MiB. Removing old leaves 800, middle 600 (629 MB) and recent
    // 350 (367 MB), where the trim stops. The file in use is passed over despite its date but
    // still counts towards the total; other.tmp is neither counted nor removed.
    trimPreviewAudioCache(folder, folder / "in-use.m4a");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(folder))
        left.insert(e.path().filename().string());
    // Oldest first until the rest fits: 150 MiB + 200 MiB ≤ 500 MB, but one more would not.
    const std::set<std::string> expected { "in-use.m4a", "newest.m4a", "other.tmp" };
    EXPECT_EQ(left, expected);

    // A hit touches its file, so it outlives older ones.
    run("truncate", { "-s", "250M", (folder / "a.m4a").string() });
    run("touch", { "-d", "2026-06-01", (folder / "a.m4a").string() });
    touchPreviewAudio(folder / "newest.m4a");
    // Now a.m4a is the protected file and in-use.m4a is not. The total of 600 MiB is too much;
    // without the 150 MiB of in-use.m4a, 450 MiB (472 MB) fits and nothing else has to go.
    trimPreviewAudioCache(folder, folder / "a.m4a");
    EXPECT_TRUE(fs::exists(folder / "newest.m4a"));
    EXPECT_TRUE(fs::exists(folder / "a.m4a"));
    EXPECT_FALSE(fs::exists(folder / "in-use.m4a"));
}

} // namespace
} // namespace glyphory::preview
