// The proxy movie cache: what the content signature covers (and its exact text), the trim on
// sparse movies around the 2,000,000,000-byte limit, real renders checked with ffprobe, the
// reuse of a cached movie, and the sweep of a work folder left by a killed render.

#include "core/json/JsonKit.h"
#include "core/lesson/Project.h"
#include "core/lesson/ProjectBundle.h"
#include "core/support/AtomicFile.h"
#include "core/support/Base64.h"
#include "core/wire/RenderLook.h"
#include "preview/look/LessonPreviewProxy.h"
#include "tests/preview/PreviewLessons.h"
#include "tests/preview/PreviewWait.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <mutex>

namespace glyphory::preview {
namespace {

namespace fs = std::filesystem;
using test::runProcess;
using test::TempDir;
using Orientation = RenderOptions::Orientation;

// Checks the proxy cache in three stages: the signature that names a movie, the trim that bounds
// the folder, and the render that uses both. The signature tests change a bundle step by step and
// compare hashes. The trim tests build a cache folder by hand, with file dates set explicitly
// because age decides what goes. The render tests run real renders, in this process or through the
// command line tool, and look up the movie under the name its signature predicts. The defaults of
// the helper here match the settings those renders use, so sig(bundle) gives the hash in the file
// name.
std::string sig(const fs::path& bundle, Orientation o = Orientation::landscape, bool taps = true,
    std::int64_t height = 180, std::optional<std::int64_t> fps = std::nullopt)
{
    return LessonPreviewProxy::signature(bundle, o, taps, height, fps);
}

// Sets a file's modification time to `seconds` since 1970.
void setModified(const fs::path& path, double seconds)
{
    // Fractions of a second are cut off and the nanoseconds set to zero, so a date written here
    // reads back as a whole second.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // The link itself is stamped if the path is a symlink. A failed ASSERT leaves only this
    // helper, not the test that called it.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> names(const fs::path& folder)
{
    // directory_iterator gives no fixed order, so the names are sorted for comparison. Folders are
    // listed as well as files.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

bool hasWorkFolder(const fs::path& folder)
{
    // A folder that does not exist yet counts as having no work folder, which lets a test poll
    // while another process is still creating the cache.
    if (!fs::exists(folder))
        return false;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("work-", 0) == 0)
            return true;
    return false;
}

TEST(ProxySignature, CoversWhatShapesThePictureAndNothingElse)
{
    TempDir dir;
    const fs::path b = test::bareLesson(dir.path(), 3, "Sig");
    test::writeFile(b / "photo.jpg", "jpeg bytes");
    const std::string base = sig(b);
    ASSERT_EQ(base.size(), 64u);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(sig(b), base);

    struct Case {
        const char* name;
        std::function<void()> change;
        bool changes;
    };
    // The changes pile up in one bundle, and each signature is compared with the one just before
    // it, not with the first. Order therefore matters: the date case, for example, starts from the
    // photo already lengthened by the size case.
    const Case cases[] = {
        { "a hidden file", [&] { test::writeFile(b / ".DS_Store", "x"); }, false },
        { "a file under cache/", [&] { test::writeFile(b / "cache" / "thumb.png", "x"); }, false },
        { "a file under a nested tap-reduced/",
            [&] { test::writeFile(b / "audio" / "tap-reduced" / "a.wav", "x"); }, false },
        { "project.json rewritten in another layout",
            [&] {
                const std::string text = test::readFile(b / "project.json");
                // Same values in other bytes. The signature must take project.json by its content,
                // because the rewrite alters the file's date and possibly its size.
                test::writeFile(b / "project.json", json::dumpCompact(json::parse(text)));
            },
            false },
        { "a setting saved in project.json",
            [&] {
                ProjectBundle(b).updateProject([](Project& p) { p.cardShadow = ShadowSettings { 1, 1, 1 }; });
            },
            true },
        { "a photo's size", [&] { test::writeFile(b / "photo.jpg", "jpeg bytes, longer"); }, true },
        { "a photo's date", [&] { setModified(b / "photo.jpg", 1.0e9); }, true },
        { "a new strokes file", [&] { test::writeFile(b / "strokes.json", "[]"); }, true },
    };
    std::string last = base;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const std::string now = sig(b);
        EXPECT_EQ(now != last, c.changes);
        last = now;
    }

    // Render settings: fps none is written as 30.
    EXPECT_EQ(sig(b, Orientation::landscape, true, 180, 30), last);
    // Compared with last, since the bundle has changed since base was taken. Each line varies one
    // setting and leaves the others at their defaults.
    EXPECT_NE(sig(b, Orientation::landscape, true, 180, 24), last);
    EXPECT_NE(sig(b, Orientation::landscape, true, 144), last);
    EXPECT_NE(sig(b, Orientation::portrait), last);
    EXPECT_NE(sig(b, Orientation::landscape, false), last);
}

TEST(ProxySignature, IsTheSha256OfItsText)
{
    TempDir dir;
    const fs::path b = test::bareLesson(dir.path(), 3, "Text");
    test::writeFile(b / "a.txt", "12345");
    std::vector<std::string> lines;
    // Only the top level is walked, so the expected text holds as long as bareLesson puts no
    // covered file in a subfolder. project.json is left out because it enters the text as base64
    // instead.
    for (const auto& e : fs::directory_iterator(b)) {
        if (!e.is_regular_file() || e.path().filename() == "project.json")
            continue;
        // Every listed file gets the same known date, so the expected line can spell it out. For
        // a.txt with its five bytes the line ends in /a.txt-5-1700000000.0.
        setModified(e.path(), 1700000000.0);
        lines.push_back(e.path().string() + "-" + std::to_string(fs::file_size(e.path())) + "-1700000000.0");
    }
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const std::string& line : lines)
        joined += (joined.empty() ? "" : "\n") + line;
    const std::string text
        = LessonPreviewProxy::signatureText(b, Orientation::auto_, false, 180, std::nullopt);
    // Loaded and written out again, not read as raw bytes; this is why another layout of the same
    // settings keeps the signature.
    const std::string project = json::dumpCompact(toJson(ProjectBundle(b).loadProject()));
    // The parts up to the orientation and tap flag are joined by dashes, but the base64 follows
    // the flag directly and the file lines follow the base64 directly. No fps given appears as 30.
    // A change to this text gives every cached movie a new name.
    const std::string expected = "preview-composite-" + std::string(RenderLook::version) + "-180-30-"
        + fs::absolute(b).lexically_normal().string() + "-auto-false"
        + base64Encode(reinterpret_cast<const std::uint8_t*>(project.data()), project.size()) + joined;
    EXPECT_NE(joined.find("/a.txt-5-1700000000.0"), std::string::npos);
    EXPECT_EQ(text, expected);

    test::writeFile(dir / "text", text);
    const auto hashed = runProcess("sha256sum", { (dir / "text").string() });
    ASSERT_EQ(hashed.exitCode, 0);
    // sha256sum prints the file name after the hash, so only the first 64 characters are compared.
    EXPECT_EQ(hashed.out.substr(0, 64),
        LessonPreviewProxy::signature(b, Orientation::auto_, false, 180, std::nullopt));
}

// Uses the temporary folder itself as the cache, so a test states its whole content and compares
// the names left after the trim.
class ProxyTrim : public ::testing::Test {
protected:
    // A sparse movie of `bytes` last used at `modified`.
    fs::path movie(const std::string& name, std::int64_t bytes, double modified)
    {
        fs::path p = m_dir / name;
        // truncate sets the length without writing data, so a movie of 2.5 GB takes next to no
        // disk space. The date is set afterwards because truncate changes it.
        EXPECT_EQ(runProcess("truncate", { "-s", std::to_string(bytes), p.string() }).exitCode, 0);
        setModified(p, modified);
        return p;
    }
    TempDir m_dir;
};

TEST_F(ProxyTrim, KeepsTheLimitExactlyAndDeletesOldestFirst)
{
    // Four movies of 500,000,000 bytes make exactly 2,000,000,000, which must still be allowed.
    // The notes and the ten bytes in the work folder would push the sum over if they were counted.
    const fs::path kept = movie("kept.mp4", 500'000'000, 3000);
    movie("old.mp4", 500'000'000, 1000);
    movie("older.mp4", 500'000'000, 500);
    movie("mid.mp4", 500'000'000, 2000);
    test::writeFile(m_dir / "notes.txt", "not a movie");
    fs::create_directory(m_dir / "work-FRESH");
    test::writeFile(m_dir / "work-FRESH" / "lesson.mp4", std::string(10, 'x'));

    LessonPreviewProxy::trimCache(m_dir.path(), kept);
    EXPECT_EQ(names(m_dir.path()),
        (std::vector<std::string> {
            "kept.mp4", "mid.mp4", "notes.txt", "old.mp4", "older.mp4", "work-FRESH" }));

    // One byte over: the oldest goes, and only it.
    movie("tiny.mp4", 1, 4000);
    // The movies now add up to 2,000,000,001. Deleting older.mp4, dated 500, brings them to
    // 1,500,000,001, so old.mp4, dated 1000, stays.
    LessonPreviewProxy::trimCache(m_dir.path(), kept);
    EXPECT_EQ(names(m_dir.path()),
        (std::vector<std::string> {
            "kept.mp4", "mid.mp4", "notes.txt", "old.mp4", "tiny.mp4", "work-FRESH" }));
}

TEST_F(ProxyTrim, NeverDeletesTheMovieInUseEvenAboveTheLimit)
{
    // The movie in use is both the oldest and larger than the limit by itself. The trim has to
    // pass over it and delete newer.mp4, although that cannot bring the total under the limit.
    const fs::path big = movie("big.mp4", 2'500'000'000, 100);
    movie("newer.mp4", 10, 200);
    LessonPreviewProxy::trimCache(m_dir.path(), big);
    EXPECT_EQ(names(m_dir.path()), (std::vector<std::string> { "big.mp4" }));
}

TEST_F(ProxyTrim, SweepsOnlyWorkFoldersUntouchedForAnHour)
{
    const double now = double(std::time(nullptr));
    for (const char* name : { "work-STALE", "work-RECENT", "work-ACTIVE" }) {
        fs::create_directory(m_dir / name);
        test::writeFile(m_dir / name / "lesson.mp4", "partial");
        // 7200 seconds is two hours, past the one hour a work folder may lie untouched.
        setModified(m_dir / name / "lesson.mp4", now - 7200);
        // The folder is stamped last, because creating the file inside it has just renewed the
        // folder's own date.
        setModified(m_dir / name, now - 7200);
    }
    // The folder's own date stays two hours old; only the file inside is recent. The sweep must
    // look at the contents too, since writing on into an existing file does not renew its folder.
    setModified(m_dir / "work-RECENT" / "lesson.mp4", now - 60); // still being written
    // The third argument names the work folder of the running render, which stays whatever its
    // age. No none.mp4 exists here, so no movie is protected.
    LessonPreviewProxy::trimCache(m_dir.path(), m_dir / "none.mp4", m_dir / "work-ACTIVE");
    EXPECT_EQ(names(m_dir.path()), (std::vector<std::string> { "work-ACTIVE", "work-RECENT" }));
}

// Renders into a cache below the test's own folder, so runs share no movies with each other or
// with the user's cache.
class ProxyRender : public ::testing::Test {
protected:
    fs::path render(
        const fs::path& bundle, std::vector<std::string>* log = nullptr, int* progressCalls = nullptr)
    {
        // One mutex guards both callbacks, which may be called off the test's thread. Both lambdas
        // hold the shared pointer, so it lives as long as either of them.
        auto mutex = std::make_shared<std::mutex>();
        return LessonPreviewProxy::render(
            bundle, Orientation::landscape, true, LessonPreviewProxy::preview,
            [log, mutex](const std::string& line) {
                const std::lock_guard lock(*mutex);
                if (log)
                    log->push_back(line);
            },
            [progressCalls, mutex](double) {
                const std::lock_guard lock(*mutex);
                if (progressCalls)
                    ++*progressCalls;
            },
            {}, cache());
    }
    // The test does not create this folder; the render has to.
    fs::path cache() const { return m_dir / "cache" / "preview-proxy"; }
    TempDir m_dir;
};

TEST_F(ProxyRender, RendersA180pMovieOnceAndThenReusesIt)
{
    const fs::path b = test::bareLesson(m_dir / "lessons", 2, "Short");
    std::vector<std::string> first;
    int progress = 0;
    const fs::path movie = render(b, &first, &progress);
    EXPECT_GT(progress, 0);
    const std::string id = ProjectBundle(b).loadProject().id.toString();
    // The name is the lesson's id and the signature, so a changed lesson gets a new file and does
    // not overwrite the old one.
    EXPECT_EQ(movie, cache() / (id + "-" + sig(b) + ".mp4"));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), "Proxy start lesson=" + id + " hash=" + sig(b) + " profile=180p30");
    EXPECT_EQ(first.back().rfind("Proxy done ", 0), 0u) << first.back();
    EXPECT_FALSE(hasWorkFolder(cache()));

    const auto probe = runProcess("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,height", "-of",
            "csv=p=0", movie.string() });
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(probe.out, "h264,180\n");

    // Dated back to 1970 so that the last check can tell whether the second call stamped the file.
    // Without a new date, a movie in regular use would look like the oldest and be the first one
    // trimmed.
    setModified(movie, 1000);
    std::vector<std::string> second;
    progress = 0;
    EXPECT_EQ(render(b, &second, &progress), movie);
    EXPECT_EQ(progress, 0); // nothing rendered
    // Just the start line and the done line: a reused movie still logs both, with no progress
    // between them.
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].rfind("Proxy done ", 0), 0u);
    EXPECT_GT(fs::last_write_time(movie), fs::file_time_type::clock::now() - std::chrono::minutes(5));
}

TEST_F(ProxyRender, AFailedRenderLeavesNothingAndSaysWhy)
{
    const fs::path b = test::bareLesson(m_dir / "lessons", 0.1, "TooShort");
    std::vector<std::string> log;
    EXPECT_THROW(render(b, &log), std::exception);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("Proxy failed: ", 0), 0u) << log.back();
    // directory_iterator throws on a missing folder, so this expects the cache folder to exist and
    // to be empty, with no work folder left in it.
    EXPECT_TRUE(names(cache()).empty());
}

TEST_F(ProxyRender, TheNextRunSweepsTheWorkFolderOfAKilledRender)
{
    // Thirty seconds of lesson keep the render busy long enough to be killed while its work folder
    // exists.
    const fs::path b = test::bareLesson(m_dir / "lessons", 30, "Killed");
    const fs::path folder = m_dir / "xdg" / "app.glyphory.studio" / "preview-proxy";
    auto start = [&](const fs::path& bundle) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((m_dir / "xdg").string()));
        // The environment must be set before start; it points the tool's cache to the folder
        // above, away from the user's own.
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(GLYPHORY_CTL_PATH),
            { QStringLiteral("proxy"), QString::fromStdString(bundle.string()) });
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    };
    auto killed = start(b);
    ASSERT_TRUE(test::waitUntil([&] { return hasWorkFolder(folder); }, 60));
    killed->kill(); // SIGKILL: nothing of the process gets to clean up
    ASSERT_TRUE(killed->waitForFinished(10000));
    ASSERT_TRUE(hasWorkFolder(folder));
    // The pattern matches the work folders and everything in them. Both need an old date, because
    // one recent file inside is enough to keep a folder.
    ASSERT_EQ(
        runProcess("sh",
            { "-c", "find '" + folder.string() + "' -path '*/work-*' -exec touch -h -d '2 hours ago' {} +" })
            .exitCode,
        0);

    // The next run renders the short lesson and its trim removes the stale folder.
    const fs::path other = test::bareLesson(m_dir / "lessons", 1, "Next");
    auto next = start(other);
    ASSERT_TRUE(next->waitForFinished(300000));
    EXPECT_EQ(next->exitCode(), 0) << next->readAllStandardError().toStdString();
    // Covers both folders: the stale one swept by the trim and the one this run used for itself.
    EXPECT_FALSE(hasWorkFolder(folder));
}

} // namespace
} // namespace glyphory::preview
