// The quick still (photo, video, canvas, grey) and the scratchpad picture with its freshness.

#include "render/thumbs/QuickThumbnail.h"
#include "render/thumbs/ScratchpadSnapshot.h"

#include "tests/render/media/MediaFixtures.h"
#include "tests/render/thumbs/ThumbsFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace glyphory {
namespace {

namespace fs = std::filesystem;
using test::LogCatcher;
using test::ThumbLesson;

class QuickStill : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(QuickStill, TakesTheFirstReadablePhotoThenAVideoThenTheCanvas)
{
    ThumbLesson l = ThumbLesson::make(dir.path());
    MediaSource missing { Uuid::random(), "media/missing.png" };
    missing.kind = SourceKind::photo;
    MediaSource unsafe { Uuid::random(), "../../etc/passwd" };
    unsafe.kind = SourceKind::photo;
    MediaSource kindless { Uuid::random(), "media/photo.png" }; // no kind: never used
    l.project.sources = { kindless, missing, unsafe, l.project.sources[0] };
    l.save();
    {
        LogCatcher log("app.glyphory.studio.thumbnails");
        const ThumbnailFrames still = QuickThumbnail::quickImage(l.bundle, std::nullopt);
        EXPECT_EQ(still.source, "photo");
        EXPECT_EQ(still.values.at(0).size(), QSize(640, 480));
        EXPECT_TRUE(log.contains("Thumbnail quick media/missing.png failed: Unreadable thumbnail photo"));
        EXPECT_TRUE(log.contains("Thumbnail quick ../../etc/passwd failed: Unreadable thumbnail photo"));
    }

    // No photo: the project's camera movie (a missing source video is skipped silently).
    test::ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=2", "-c:v", "libx264",
        "-pix_fmt", "yuv420p", (l.bundle / "media/cam.mov").string() });
    MediaSource video { Uuid::random(), "media/nothing.mp4" };
    video.kind = SourceKind::video;
    l.project.sources = { video };
    l.project.videoPath = "media/cam.mov";
    l.save();
    ThumbnailFrames still = QuickThumbnail::quickImage(l.bundle, l.project.id);
    EXPECT_EQ(still.source, "video");
    EXPECT_EQ(still.values.at(0).size(), QSize(320, 240));

    // Nothing to show but the page: the canvas still at the page's aspect, or the grey pixel.
    l.project.videoPath.reset();
    struct Case {
        std::optional<double> aspect;
        QSize size;
    };
    for (const Case& c : { Case { std::nullopt, QSize(640, 480) }, Case { 0.75, QSize(640, 853) },
             Case { 0.05, QSize(640, 6400) }, Case { 1000, QSize(1, 1) } }) {
        l.project.notePageAspect = c.aspect;
        l.project.notesBackground = NotesColor { "#102030" };
        l.save();
        still = QuickThumbnail::quickImage(l.bundle, l.project.id);
        EXPECT_EQ(still.source, "canvas");
        EXPECT_EQ(still.values.at(0).size(), c.size);
        if (c.size.width() > 1) {
            EXPECT_EQ(still.values.at(0).pixel(5, 5), qRgb(0x10, 0x20, 0x30));
        }
    }
}

class Scratchpad : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(Scratchpad, RendersThePageOnceAndAgainWhenTheLessonChanges)
{
    ThumbLesson l = ThumbLesson::make(dir.path());
    const fs::path png = l.bundle / "scratchpad.png";
    const auto url = ScratchpadSnapshot::url(l.bundle);
    ASSERT_EQ(url, png);
    const QImage page(QString::fromStdString(png.string()));
    ASSERT_EQ(page.size(), QSize(2304, 3072)); // 3:4 page, 1024 points tall at scale 3
    // The red stroke runs through (0.3, 0.3) of the page; the paper is opaque.
    const QRgb mid = page.pixel(691, 921);
    EXPECT_GT(qRed(mid), 150);
    EXPECT_LT(qGreen(mid), 120);
    EXPECT_EQ(qAlpha(page.pixel(5, 5)), 255);
    // The paper of the video's notes page (the card thumbnails probe the same colour).
    EXPECT_EQ(QColor(page.pixel(1152, 90)), QColor(250, 247, 240));

    const auto written = fs::last_write_time(png);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ScratchpadSnapshot::url(l.bundle), png);
    EXPECT_EQ(fs::last_write_time(png), written) << "rendered again without a change";

    // A journal appearing (or any input changing size or time) renders again, also within the
    // same second as the picture.
    test::writeFile(l.bundle / "journal.jsonl", "");
    EXPECT_EQ(ScratchpadSnapshot::url(l.bundle), png);
    EXPECT_NE(fs::last_write_time(png), written);

    // A landscape page.
    l.project.notePageAspect = 4.0 / 3.0;
    l.save();
    ScratchpadSnapshot::url(l.bundle);
    EXPECT_EQ(QImage(QString::fromStdString(png.string())).size(), QSize(3072, 2304));

    // The ink erased: no scratchpad, and the old picture goes.
    l.strokes.clear();
    l.save();
    EXPECT_EQ(ScratchpadSnapshot::url(l.bundle), std::nullopt);
    EXPECT_FALSE(fs::exists(png));
    EXPECT_FALSE(fs::exists(l.bundle / ".scratchpad-inputs"));
}

TEST_F(Scratchpad, KeepsAPictureOfALessonWithoutDocumentsAndRefusesABadPage)
{
    ThumbLesson l = ThumbLesson::make(dir.path());
    ASSERT_TRUE(ScratchpadSnapshot::url(l.bundle));
    for (const char* name : { "project.json", "strokes.json", "journal.jsonl", "events.json" })
        fs::remove(l.bundle / name);
    EXPECT_EQ(ScratchpadSnapshot::url(l.bundle), l.bundle / "scratchpad.png");

    ThumbLesson bad = ThumbLesson::make(dir.path(), "Bad");
    EXPECT_THROW(ScratchpadSnapshot::render(bad.bundle, 0), ScratchpadError);
    EXPECT_THROW(ScratchpadSnapshot::render(bad.bundle, std::nan("")), ScratchpadError);
    bad.project.notePageAspect = 1e-300; // a page too thin to have a pixel
    bad.save();
    EXPECT_THROW(ScratchpadSnapshot::url(bad.bundle), ScratchpadError);
    EXPECT_FALSE(fs::exists(bad.bundle / "scratchpad.png"));
}

} // namespace
} // namespace glyphory
