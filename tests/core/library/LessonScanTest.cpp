// The scan: which folder entries are lessons, their facts, durations and exported flags.

#include "LibraryFixtures.h"

#include "core/activity/ExportActivity.h"
#include "core/library/LessonScan.h"
#include "core/library/MacLesson.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace glyphory {
namespace {
using namespace test;
namespace fs = std::filesystem;

LibraryPlaces placesFor(std::vector<fs::path> roots, fs::path exports)
{
    return LibraryPlaces { std::move(roots), std::move(exports), {} };
}

TEST(LessonScan, ListsLessonsNewestFirstWithTheirFacts)
{
    TempDir dir;
    const auto root = dir / "Lessons";
    const auto moved = dir / "Moving";
    fs::create_directories(root);
    fs::create_directories(moved);

    // The first argument sets the lesson's place in time and the second its recorded length. The
    // lessons are written in the order 100, 300, 200, so a list in order of writing would fail the
    // newest-first check.
    auto old = lessonProject(100, 12);
    old.title = "Fractions";
    MediaSource web;
    web.id = Uuid::random();
    web.path = "media/page";
    web.kind = SourceKind::web;
    web.pageHeight = 2400;
    MediaSource photo;
    photo.id = Uuid::random();
    photo.path = "media/a.jpg";
    photo.kind = SourceKind::photo;
    old.sources = { web, photo };
    // The first sample belongs to the photo and the second to the web page, the first source. The
    // expected height is therefore 700; taking the first sample without matching its source would
    // give 500.
    old.webScroll = std::vector<WebScrollSample> { { 1, photo.id, 10, 500 }, { 2, web.id, 20, 700 } };
    writeLesson(root, "Old", old);

    auto newest = lessonProject(300, 5);
    MediaSource canvas;
    canvas.id = Uuid::random();
    canvas.path = "media/c";
    canvas.kind = SourceKind::canvas;
    canvas.pageAspect = 0.75;
    canvas.background = notes_background::white;
    newest.sources = { canvas };
    const auto newestURL = writeLesson(root, "Newest", newest);
    writeFile(newestURL / "lesson.mp4", "x"); // an exported video in the bundle

    auto middle = lessonProject(200, 7);
    MediaSource firstPhoto;
    firstPhoto.id = Uuid::random();
    firstPhoto.path = "media/p.jpg";
    firstPhoto.kind = SourceKind::photo;
    middle.sources = { firstPhoto };
    middle.webScroll = std::vector<WebScrollSample> { { 1, firstPhoto.id, 0, 640 } };
    const auto middleURL = writeLesson(root, "Middle", middle);
    // Exports outside the bundle are found in a folder named after the lesson's id, not after its
    // title or file name.
    fs::create_directories(dir / "Exports" / middle.id.toString());
    writeFile(dir / "Exports" / middle.id.toString() / "mac-720p.MP4", "x");

    // A copy with the same id in the move's destination is hidden by the lessons folder's one.
    writeLesson(moved, "Old copy", [&] {
        auto p = old;
        p.title = "copy";
        return p;
    }());
    // Not lessons: another case of the extension, a plain file, a hidden bundle, too short.
    auto other = lessonProject(400, 5);
    // This lesson, the hidden one and the short one are all dated later than the three expected.
    // If one slipped through, it would stand at the head of the list.
    writeLesson(root, "Cased", other);
    // Renamed afterwards because writeLesson gives its bundles the lower-case ending.
    fs::rename(root / "Cased.glyphory", root / "Cased.Glyphory");
    writeFile(root / "File.glyphory", "{}");
    writeLesson(root, ".Hidden", lessonProject(500, 5));
    writeLesson(root, "Short", lessonProject(600, 0.3));

    const auto lessons = scanLessons(placesFor({ root, moved }, dir / "Exports"));
    // Stops the test on a wrong count, since the checks below index the list.
    ASSERT_EQ(lessons.size(), 3u);
    EXPECT_EQ(lessons[0].id, newest.id);
    EXPECT_EQ(lessons[1].id, middle.id);
    EXPECT_EQ(lessons[2].id, old.id);

    EXPECT_EQ(lessons[0].url, newestURL);
    EXPECT_TRUE(lessons[0].exported);
    EXPECT_EQ(lessons[0].firstSourceKind, SourceKind::canvas);
    EXPECT_EQ(lessons[0].firstCanvasAspect, 0.75);
    EXPECT_EQ(lessons[0].firstCanvasBackground, NotesBackground(notes_background::white));
    EXPECT_FALSE(lessons[0].firstWebViewportHeight);

    EXPECT_TRUE(lessons[1].exported) << "an upper-case MP4 in the lesson export folder counts";
    EXPECT_EQ(lessons[1].url, middleURL);
    EXPECT_FALSE(lessons[1].firstWebPageHeight);
    EXPECT_FALSE(lessons[1].firstCanvasAspect);
    EXPECT_EQ(lessons[1].firstWebViewportHeight, 640) << "a photo still takes a matching scroll sample";

    EXPECT_FALSE(lessons[2].exported);
    EXPECT_EQ(lessons[2].customTitle, "Fractions");
    // The web page is counted as a photo too, and being the first source it also supplies
    // firstPhotoPath.
    EXPECT_EQ(lessons[2].photos, 2);
    EXPECT_EQ(lessons[2].firstPhotoPath, "media/page");
    EXPECT_EQ(lessons[2].firstWebPageHeight, 2400);
    EXPECT_EQ(lessons[2].firstWebViewportHeight, 700);
    EXPECT_EQ(lessons[2].duration, 12);

    // A disconnected root contributes nothing: then the copy in the destination is listed.
    auto places = placesFor({ root, moved }, dir / "Exports");
    // root is only reported as disconnected while its files stay on disk, so the scan must ask
    // before it uses a folder. Without the original, the copy with the same id is no longer
    // hidden.
    places.isDriveConnected = [&](const fs::path& f) { return f != root; };
    const auto fromMove = scanLessons(places);
    ASSERT_EQ(fromMove.size(), 1u);
    EXPECT_EQ(fromMove[0].customTitle, "copy");
}

TEST(LessonScan, DurationIsTheLongestOfRecordingNarrationAndVideo)
{
    TempDir dir;
    struct Case {
        const char* name;
        double recorded;
        std::vector<std::pair<double, double>> segments; // start, length (< 0: file missing)
        bool video;
        std::optional<double> expected; // none: not listed
    };
    // The longest end wins. A segment from 2 that lasts 20 ends at 22, past the recorded 10. A
    // missing file adds no length but its start still counts: 4 + 0 = 4. With two segments the
    // ends are 1 and 7, and 7 beats the recorded 3. A lesson of 0.3 s is dropped unless its video,
    // 2 s here, makes it longer.
    const std::vector<Case> cases = {
        { "narration past the end", 10, { { 2, 20 } }, false, 22 },
        { "missing segment file", 0, { { 4, -1 } }, false, 4 },
        { "two segments", 3, { { 0, 1 }, { 5, 2 } }, false, 7 },
        { "short without media", 0.3, {}, false, std::nullopt },
        { "short with a video", 0.3, {}, true, 2 },
    };
    // One small real movie for the video case.
    const auto movie = dir / "clip.mp4";
    // Needs an ffmpeg with the libx264 encoder. The assertion ends the test here if the clip
    // cannot be made, before any case depends on it.
    ASSERT_EQ(runProcess("ffmpeg",
                  { "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", movie.string() })
                  .exitCode,
        0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own root, so the scan sees no lessons from earlier cases.
        const auto root = dir / c.name;
        fs::create_directories(root);
        auto project = lessonProject(1, c.recorded);
        for (std::size_t i = 0; i < c.segments.size(); ++i)
            project.audioSegments.push_back(
                { "audio/seg-" + std::to_string(i) + ".wav", c.segments[i].first });
        if (c.video)
            project.videoPath = "media/video.mp4";
        const auto bundle = writeLesson(root, "L", project);
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            // A negative length leaves the file out while the project still names the segment.
            if (c.segments[i].second >= 0)
                writeWav(bundle / project.audioSegments[i].path, c.segments[i].second);
        }
        if (c.video) {
            fs::create_directories(bundle / "media");
            fs::copy_file(movie, bundle / "media/video.mp4");
        }
        // The cache starts empty for each case, so the first scan has to measure the media and the
        // second can use what was stored.
        LessonDurationCache cache;
        const auto lessons = scanLessons(placesFor({ root }, dir / "Exports"), &cache);
        if (!c.expected) {
            EXPECT_TRUE(lessons.empty());
            continue;
        }
        ASSERT_EQ(lessons.size(), 1u);
        // The tolerance allows for media lengths that are not exact, while the second scan must
        // match the first exactly.
        EXPECT_NEAR(lessons[0].duration, *c.expected, 0.05);
        // The warm scan gives the same facts.
        EXPECT_EQ(scanLessons(placesFor({ root }, dir / "Exports"), &cache), lessons);
    }
}

TEST(LessonScan, DurationCacheFollowsChangedNarration)
{
    TempDir dir;
    auto project = lessonProject(1, 1);
    project.audioSegments = { { "audio/a.wav", 1 } };
    const auto bundle = writeLesson(dir.path(), "L", project);
    writeWav(bundle / "audio/a.wav", 3);
    LessonDurationCache cache;
    // The export folder is never created in this test; the scan has to cope with its absence.
    const auto places = placesFor({ dir.path() }, dir / "Exports");
    // The segment starts at 1 and lasts 3, so it ends at 4. The rewritten file lasts 9 and ends at
    // 10, and a stale cache entry would still give 4.
    EXPECT_NEAR(scanLessons(places, &cache).at(0).duration, 4, 0.01);
    EXPECT_EQ(cache.size(), 1u);
    // A re-recorded segment of another length has another size: measured again.
    writeWav(bundle / "audio/a.wav", 9);
    EXPECT_NEAR(scanLessons(places, &cache).at(0).duration, 10, 0.01);
    // A lesson gone from the roots leaves the cache.
    fs::remove_all(bundle);
    EXPECT_TRUE(scanLessons(places, &cache).empty());
    EXPECT_EQ(cache.size(), 0u);
}

TEST(LessonScan, DateText)
{
    // The expected text is a local time, so the zone is fixed first, and tzset makes the C library
    // read TZ again. The setting stays in force for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2001-01-01 00:00 UTC + 1 day + 13 h 5 min: Tuesday 2 January 2001, 1:05 pm.
    EXPECT_EQ(lessonDateText(Date { 86400 + 13 * 3600 + 300 }), "Tue 2 Jan · 1:05 pm");
}

} // namespace
} // namespace glyphory
