// Lesson thumbnails: three frames rendered and cached in the bundle, read back while
// "project.json" is unchanged, rendered again when it changes; the quick look; the newest-first
// queue with cancellation; atomic, bundle-confined cache files.

#include "render/thumbs/LessonThumbnailCache.h"
#include "render/thumbs/ThumbnailDiskCache.h"

#include "core/support/AtomicFile.h"

#include "tests/render/thumbs/ThumbsFixture.h"

#include <gtest/gtest.h>

#include <QDir>

#include <condition_variable>
#include <future>
#include <thread>

namespace glyphory {
namespace {

namespace fs = std::filesystem;
using test::LogCatcher;
using test::ThumbLesson;

// The tests hand this to LogCatcher and read hits, misses and failures from the lines it collects,
// so it has to match the category the thumbnail code logs under or the contains() checks find
// nothing.
constexpr const char* kCategory = "app.glyphory.studio.thumbnails";

class LessonThumbnailCacheTest : public ::testing::Test {
protected:
    // The test framework builds a new fixture object for each test, so lessons and their cached
    // frames never carry over from one test to the next.
    test::TempDir dir;
};

// One lesson goes through three renders: a miss that fills the cache, a hit that reads it, and a
// miss after the project's modification time moves. The steps build on each other's files, so
// their order matters.
TEST_F(LessonThumbnailCacheTest, RendersThreeFramesThenReadsThemBackUntilTheProjectChanges)
{
    const ThumbLesson lesson = ThumbLesson::make(dir.path());
    const std::string id = lesson.project.id.toString();
    const fs::path cache = lesson.bundle / "cache/thumbnails-v2";
    {
        // Each render has its own catcher in its own scope, so a "cache=miss" line from this
        // render cannot satisfy the check made after the third one.
        LogCatcher log(kCategory);
        const ThumbnailFrames first
            = LessonThumbnailCache::render(lesson.bundle, lesson.project.id, FlatThumbnailDrawer::factory());
        ASSERT_EQ(first.source, "gif");
        ASSERT_EQ(first.values.size(), 3u);
        for (const QImage& image : first.values)
            EXPECT_EQ(image.size(), QSize(640, 360));
        EXPECT_TRUE(log.contains("Thumbnail " + id + " source=gif ")) << testing::PrintToString(log.lines());
        EXPECT_TRUE(log.contains("cache=miss"));
    }
    for (const char* name : { "f1.jpg", "f2.jpg", "f3.jpg", "manifest.json" })
        EXPECT_TRUE(fs::exists(cache / name)) << name;
    // Written atomically: no temporary file is left beside them.
    for (const auto& entry : fs::directory_iterator(cache))
        EXPECT_FALSE(atomicWriteTarget(entry.path().filename().string())) << entry.path();
    const auto manifest = ThumbnailDiskCache::readManifest(lesson.bundle);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->source, "gif");
    // The stored fingerprint must equal one computed afresh from the bundle; this match is what
    // lets the next render use the files instead of drawing again.
    EXPECT_EQ(manifest->fingerprint, LessonThumbnailCache::fingerprint(lesson.bundle));

    // The frames as written are real JPEGs of the frame size.
    const QImage f2(QString::fromStdString((cache / "f2.jpg").string()));
    EXPECT_EQ(f2.size(), QSize(640, 360));

    {
        LogCatcher log(kCategory);
        const ThumbnailFrames again
            = LessonThumbnailCache::render(lesson.bundle, lesson.project.id, FlatThumbnailDrawer::factory());
        EXPECT_EQ(again.source, "gif");
        EXPECT_EQ(again.values.size(), 3u);
        // A hit reports the source kept in the manifest, "gif", just as a fresh render does, so
        // only the log line tells the two apart.
        EXPECT_TRUE(log.contains("cache=hit")) << testing::PrintToString(log.lines());
        // The quick look reads the first cached frame.
        const ThumbnailFrames quick = LessonThumbnailCache::frames(lesson.bundle);
        EXPECT_EQ(quick.source, "cache");
        EXPECT_EQ(quick.values.at(0).size(), QSize(640, 360));
        EXPECT_TRUE(log.contains("Thumbnail Thumbs.glyphory quick source=cache "));
    }

    // Same bytes, new modification time: a new fingerprint and a new render.
    const fs::path project = lesson.bundle / "project.json";
    // A shift of whole seconds stays visible even where the file system keeps coarse timestamps.
    fs::last_write_time(project, fs::last_write_time(project) + std::chrono::seconds(3));
    EXPECT_NE(LessonThumbnailCache::fingerprint(lesson.bundle), manifest->fingerprint);
    // Checked before the next render, which would refresh the cache: with a stale fingerprint the
    // quick look passes over the cached f1 and takes its picture from another source.
    EXPECT_EQ(LessonThumbnailCache::frames(lesson.bundle).source, "photo");
    {
        LogCatcher log(kCategory);
        EXPECT_EQ(
            LessonThumbnailCache::render(lesson.bundle, lesson.project.id, FlatThumbnailDrawer::factory())
                .source,
            "gif");
        EXPECT_TRUE(log.contains("cache=miss"));
    }
    // The new render has to replace the manifest too; with the old fingerprint left in it, later
    // renders would keep missing.
    EXPECT_EQ(ThumbnailDiskCache::readManifest(lesson.bundle)->fingerprint,
        LessonThumbnailCache::fingerprint(lesson.bundle));
}

TEST_F(LessonThumbnailCacheTest, CacheHitsNeedEveryPromisedFrame)
{
    const ThumbLesson lesson = ThumbLesson::make(dir.path());
    const fs::path cache = lesson.bundle / "cache/thumbnails-v2";
    LessonThumbnailCache::render(lesson.bundle, lesson.project.id, FlatThumbnailDrawer::factory());
    const auto fp = LessonThumbnailCache::fingerprint(lesson.bundle);

    // "frame" promises one file: a hit without f2 and f3.
    fs::remove(cache / "f2.jpg");
    fs::remove(cache / "f3.jpg");
    // The answer "frame" shows that the cache was read, because drawing this lesson again would
    // give "gif".
    writeFileAtomically(cache / "manifest.json", R"({"fingerprint":")" + *fp + R"(","source":"frame"})");
    EXPECT_EQ(
        LessonThumbnailCache::render(lesson.bundle, lesson.project.id, FlatThumbnailDrawer::factory()).source,
        "frame");

    // "gif" with frame 3 missing is a miss, and so is a manifest missing a member.
    for (const std::string& manifest :
        { R"({"fingerprint":")" + *fp + R"(","source":"gif"})", std::string(R"({"source":"gif"})") }) {
        // Written anew in each pass, because the miss in the pass before replaced it with a
        // complete manifest and brought f3 back.
        writeFileAtomically(cache / "manifest.json", manifest);
        fs::remove(cache / "f3.jpg");
        LogCatcher log(kCategory);
        EXPECT_EQ(
            LessonThumbnailCache::render(lesson.bundle, lesson.project.id, FlatThumbnailDrawer::factory())
                .values.size(),
            3u);
        EXPECT_TRUE(log.contains("cache=miss")) << manifest;
    }
}

// A drawer that fails every animated frame but draws the still.
class StillOnlyDrawer final : public ThumbnailDrawer {
public:
    // An empty result is how a drawer reports that it could not draw a frame; the render then
    // gives up the animated set and asks for still().
    std::optional<QImage> frame(const LessonScene&, const FrameState&) override { return std::nullopt; }
    std::optional<QImage> still(const LessonScene& scene, const FrameState& state) override
    {
        return FlatThumbnailDrawer().still(scene, state);
    }
};

// Walks down the fallbacks: failing animated frames lead to one still from the same drawer, and a
// missing project leads to the quick still, which needs no scene.
TEST_F(LessonThumbnailCacheTest, FallsBackToOneStillThenToTheQuickStill)
{
    const ThumbLesson lesson = ThumbLesson::make(dir.path());
    {
        LogCatcher log(kCategory);
        const ThumbnailFrames still = LessonThumbnailCache::render(
            lesson.bundle, lesson.project.id, [] { return std::make_unique<StillOnlyDrawer>(); });
        EXPECT_EQ(still.source, "frame");
        ASSERT_EQ(still.values.size(), 1u);
        EXPECT_EQ(still.values[0].size(), QSize(1920, 1080)); // the canvas in points
        // The message names the first position, 0.05 or 5 % of the lesson, so the first failing
        // frame is the one reported.
        EXPECT_TRUE(log.contains(
            "Thumbnail " + lesson.project.id.toString() + " gif failed: Cannot composite thumbnail at 0.05"))
            << testing::PrintToString(log.lines());
    }

    // A lesson without its project: the quick still is written as frame 1, and no manifest.
    const ThumbLesson broken = ThumbLesson::make(dir.path(), "Broken");
    // The project object in memory still supplies the id, so only the file on disk is missing.
    fs::remove(broken.bundle / "project.json");
    LogCatcher log(kCategory);
    const ThumbnailFrames quick
        = LessonThumbnailCache::render(broken.bundle, broken.project.id, FlatThumbnailDrawer::factory());
    EXPECT_EQ(quick.source, "canvas");
    EXPECT_EQ(quick.values.at(0).size(), QSize(640, 480));
    EXPECT_TRUE(log.contains(" frame failed: "));
    EXPECT_TRUE(fs::exists(broken.bundle / "cache/thumbnails-v2/f1.jpg"));
    EXPECT_FALSE(fs::exists(broken.bundle / "cache/thumbnails-v2/manifest.json"));
}

TEST_F(LessonThumbnailCacheTest, NeverWritesThroughALinkOutOfTheBundle)
{
    const ThumbLesson lesson = ThumbLesson::make(dir.path());
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // The link can only be created if nothing is left at that path.
    fs::remove_all(lesson.bundle / "cache");
    fs::create_directory_symlink(elsewhere, lesson.bundle / "cache");
    LogCatcher log(kCategory);
    // A cache that cannot be written costs only the caching: the three frames still reach the
    // caller and the failure goes to the log.
    EXPECT_EQ(LessonThumbnailCache::render(lesson.bundle, lesson.project.id, FlatThumbnailDrawer::factory())
                  .values.size(),
        3u);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(log.contains(" cache failed: "));
}

TEST_F(LessonThumbnailCacheTest, AThumbnailFinishedAfterTheLessonWentAwayBringsNoFolderBack)
{
    // A lesson moved to the Trash while its thumbnail was being drawn: the cache write fails and
    // leaves no folder where the lesson was.
    const fs::path gone = dir.path() / "Gone.glyphory";
    ThumbnailFrames frames;
    frames.values.assign(3, QImage(64, 36, QImage::Format_RGB32));
    frames.source = "gif";
    // Called directly, write() lets its Error out to the caller. The fingerprint is an arbitrary
    // text, since there is no project file to compute one from.
    EXPECT_THROW(ThumbnailDiskCache::write(gone, frames, std::string("print")), Error);
    EXPECT_FALSE(fs::exists(gone));
}

// A drawer factory whose first drawer waits until released; records the order of renders.
struct GatedDrawers {
    // Guards released and made, which the test's thread and the thread calling the factory both
    // use.
    std::mutex lock;
    // Serves both directions: the first drawer announces that it was asked for, and release()
    // announces that it may go on. Each wait has its own predicate, so a wake-up meant for the
    // other side does no harm.
    std::condition_variable changed;
    bool released = false;
    int made = 0;

    // The returned function keeps a pointer to this object, which must therefore outlive any cache
    // using it.
    ThumbnailDrawerFactory factory()
    {
        return [this] {
            std::unique_lock guard(lock);
            // Only the first call sees 0 and stops here; later calls see 1, 2 and so on and pass.
            // Waiting gives up the lock, so waitForFirst() and release() can take it meanwhile.
            if (made++ == 0) {
                changed.notify_all();
                changed.wait(guard, [this] { return released; });
            }
            return std::make_unique<FlatThumbnailDrawer>();
        };
    }
    void waitForFirst()
    {
        std::unique_lock guard(lock);
        // Returns at once if the first drawer was already requested, so it does not matter which
        // thread gets here first.
        changed.wait(guard, [this] { return made > 0; });
    }
    void release()
    {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
};

TEST_F(LessonThumbnailCacheTest, ServesNewestLessonFirstAndDropsCancelledRequests)
{
    std::vector<ThumbLesson> lessons;
    for (const char* name : { "Busy", "May1", "May3", "May3b", "Gone" })
        lessons.push_back(ThumbLesson::make(dir.path(), name));
    // Dates in seconds, one day being 86400: day(1) is 800086400 and day(3) is 800259200. Only
    // their order counts.
    const auto day = [](int d) { return Date { 800000000.0 + d * 86400.0 }; };

    // Declared before the cache so that it is destroyed after it.
    GatedDrawers gate;
    LogCatcher log(kCategory);
    LessonThumbnailCache cache(gate.factory());
    auto busy = cache.load(lessons[0].bundle, lessons[0].project.id, day(9));
    // From here the first request is held inside the factory, so the next four must queue up.
    // Without this wait, one of them could be picked before the others had arrived.
    gate.waitForFirst();
    auto may1 = cache.load(lessons[1].bundle, lessons[1].project.id, day(1));
    auto may3 = cache.load(lessons[2].bundle, lessons[2].project.id, day(3));
    auto may3b = cache.load(lessons[3].bundle, lessons[3].project.id, day(3));
    // Day 5 is the newest of the waiting requests, so this lesson would be drawn next if
    // cancelling did not remove it.
    auto gone = cache.load(lessons[4].bundle, lessons[4].project.id, day(5));
    // The request being rendered is no longer counted as pending.
    EXPECT_EQ(cache.pendingCount(), 4u);
    cache.cancel(gone.id);
    cache.cancel(busy.id); // rendering: not cancelled
    EXPECT_EQ(cache.pendingCount(), 3u);
    // Cancelling finishes the future at once, while the gate is still closed, so whoever waits for
    // it is not left hanging.
    ASSERT_TRUE(gone.frames.isFinished());
    EXPECT_EQ(gone.frames.result().source, "cancelled");
    EXPECT_TRUE(gone.frames.result().values.empty());
    // Must come before the waits below, which would otherwise block for ever on the held first
    // drawer.
    gate.release();

    for (auto* t : { &busy, &may1, &may3, &may3b }) {
        t->frames.waitForFinished();
        EXPECT_EQ(t->frames.result().source, "gif");
    }
    std::vector<std::string> order;
    // Lines are matched from their start up to " source=", which leaves out the cancelled lesson's
    // line, and their order in the log gives the order of rendering.
    for (const auto& line : log.lines())
        for (std::size_t i = 0; i < lessons.size(); ++i)
            if (line.find("Thumbnail " + lessons[i].project.id.toString() + " source=") == 0)
                order.push_back(lessons[i].project.name);
    // Busy was already running; then day 3 goes before day 1, although May1 was queued first. May3
    // and May3b share a date and keep the order in which they were loaded.
    EXPECT_EQ(order, (std::vector<std::string> { "Busy", "May3", "May3b", "May1" }));
    EXPECT_TRUE(log.contains("Thumbnail " + lessons[4].project.id.toString() + " queued request cancelled"));
    // No cache folder means the cancelled lesson was never rendered, not merely that its result
    // was dropped.
    EXPECT_FALSE(fs::exists(lessons[4].bundle / "cache/thumbnails-v2"));
}

TEST_F(LessonThumbnailCacheTest, TheCommandLineReportsAMissThenAHit)
{
    const ThumbLesson lesson = ThumbLesson::make(dir.path());
    const auto first
        = test::runCtl({ "thumbs", lesson.bundle.string(), "-o", (dir.path() / "look").string() });
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("cache=miss"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("source=gif frames=3 sizes=640x360 640x360 640x360"), std::string::npos)
        << first.out;
    EXPECT_TRUE(fs::exists(dir.path() / "look/thumb-3.png"));
    // The first command left its frames in the bundle, so this one finds them; it also shows that
    // the output folder is optional.
    const auto second = test::runCtl({ "thumbs", lesson.bundle.string() });
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find("cache=hit"), std::string::npos) << second.out;
}

} // namespace
} // namespace glyphory
