// The card thumbnails drawn by the real renderers: the flat renderer's layers at 5, 45 and 85 %
// of the lesson on the stage, and the flat still; checked against what the lesson holds (the
// photo's white square, the two note strokes' colours, ink only once it is drawn).

#include "render/thumbs/FlatThumbnailDrawer.h"
#include "render/thumbs/LessonThumbnailCache.h"

#include "render/scene/LessonScene.h"
#include "tests/render/thumbs/ThumbsFixture.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

using test::ThumbLesson;

// Pixels near a colour (each channel within 40).
int pixelsNear(const QImage& image, QColor colour)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            n += std::abs(qRed(p) - colour.red()) < 40 && std::abs(qGreen(p) - colour.green()) < 40
                && std::abs(qBlue(p) - colour.blue()) < 40;
        }
    return n;
}

TEST(FlatThumbnailDrawer, CardFramesShowThePhotoAndTheInkDrawnByThen)
{
    test::TempDir dir;
    const ThumbLesson lesson = ThumbLesson::make(dir.path());
    const ThumbnailFrames frames
        = LessonThumbnailCache::render(lesson.bundle, lesson.project.id, FlatThumbnailDrawer::factory());
    ASSERT_EQ(frames.source, "gif");
    ASSERT_EQ(frames.values.size(), 3u);
    const QColor red("#D0302A"), blue("#1F5FD0");
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QImage& frame = frames.values[i];
        EXPECT_EQ(frame.size(), QSize(640, 360));
        EXPECT_GT(pixelsNear(frame, Qt::white), 200) << "the photo's white square";
        // At 0.5 s no stroke has begun; from 4.5 s both are whole.
        if (i == 0) {
            EXPECT_LT(pixelsNear(frame, red), 5);
            EXPECT_LT(pixelsNear(frame, blue), 5);
        } else {
            EXPECT_GT(pixelsNear(frame, red), 30);
            EXPECT_GT(pixelsNear(frame, blue), 30);
        }
    }

    // The flat still: one pixel per point, no stage, the same picture and ink.
    LessonSceneOptions options;
    options.bundleURL = lesson.bundle;
    options.outputHeight = LessonThumbnailCache::outputHeight;
    options.fastPreview = true;
    const LessonScene scene(options);
    const auto still = FlatThumbnailDrawer().still(scene, scene.frame(scene.startT() + 4.5));
    ASSERT_TRUE(still);
    EXPECT_EQ(still->size(), QSize(int(scene.canvas().width), int(scene.canvas().height)));
    EXPECT_GT(pixelsNear(*still, Qt::white), 200);
    EXPECT_GT(pixelsNear(*still, red), 30);
    EXPECT_GT(pixelsNear(*still, blue), 30);
    // The notes page shows its paper over the base's dark plate, as in the video.
    const QRectF page = scene.frame(scene.startT() + 4.5).layout.pageRect;
    ASSERT_FALSE(page.isEmpty());
    const QPointF paperPoint(page.center().x(), page.top() + 0.04 * page.height());
    EXPECT_EQ(QColor(still->pixel(paperPoint.toPoint())), QColor(250, 247, 240));
}

} // namespace
} // namespace glyphory
