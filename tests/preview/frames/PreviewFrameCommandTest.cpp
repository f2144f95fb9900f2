// glyphoryctl preview-frame on the sample lesson with a plain magenta selfie movie, in each
// stage look and tall: the photo card, its ink and the selfie spot are where they belong, in
// both qualities.

#include "tests/preview/PreviewLessons.h"

#include <QImage>

#include <gtest/gtest.h>

namespace glyphory::preview {
namespace {

using test::TempDir;

bool orange(QRgb c)
{
    return qRed(c) > qGreen(c) && qGreen(c) > qBlue(c) && qRed(c) - qBlue(c) > 60;
}
bool blue(QRgb c)
{
    return qBlue(c) > qRed(c) + 60 && qBlue(c) > qGreen(c) + 30;
}
bool magenta(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) > 200;
}
int darkPixels(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            n += qRed(c) < 77 && qGreen(c) < 77 && qBlue(c) < 77;
        }
    return n;
}

TEST(PreviewFrameCommand, DrawsTheCardInkAndSelfieInEveryLook)
{
    TempDir dir;
    const auto bundle = test::sampleLesson(dir.path(), true);
    struct Case {
        const char* name;
        StageStyle style;
        LessonAspect aspect;
        QSize size;
        QPoint card; // on the photo's orange border
        QPoint panel; // on its blue panel
        QRect inkArea; // inside the photo, where the stroke crosses
        QPoint selfie; // inside the selfie spot
    };
    const Case cases[] = {
        { "flat", StageStyle::flat, LessonAspect::wide, { 256, 144 }, { 20, 20 }, { 40, 40 },
            { 30, 28, 110, 75 }, { 30, 115 } },
        { "open book", StageStyle::openBook, LessonAspect::wide, { 256, 144 }, { 20, 25 }, { 45, 40 },
            { 30, 28, 110, 75 }, { 30, 117 } },
        // The dolly moves the selfie above the notes.
        { "dolly", StageStyle::dolly, LessonAspect::wide, { 256, 144 }, { 25, 25 }, { 50, 40 },
            { 30, 28, 110, 75 }, { 203, 33 } },
        // Tall, bubble layout: the camera bubble at the bottom left.
        { "tall", StageStyle::openBook, LessonAspect::tall, { 144, 256 }, { 10, 90 }, { 30, 110 },
            { 18, 90, 110, 70 }, { 26, 230 } },
    };
    for (const Case& c : cases) {
        ProjectBundle(bundle).updateProject([&](Project& p) {
            p.stageStyle = c.style;
            p.aspect = c.aspect;
            p.tallLayout = TallLayout::bubble;
        });
        for (const bool scrub : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (scrub ? ", scrub" : ", full"));
            const auto out = dir / (std::string(c.name) + (scrub ? "-scrub.png" : ".png"));
            std::vector<std::string> args { "preview-frame", bundle.string(), "--at", "2", "-o",
                out.string() };
            if (scrub)
                args.push_back("--scrub");
            const auto run = test::runCtl(args);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const QImage image(QString::fromStdString(out.string()));
            ASSERT_EQ(image.size(), c.size);
            EXPECT_TRUE(orange(image.pixel(c.card)));
            EXPECT_TRUE(blue(image.pixel(c.panel)));
            EXPECT_GT(darkPixels(image, c.inkArea), 15);
            EXPECT_TRUE(magenta(image.pixel(c.selfie)));
        }
    }
    // Before the stroke starts there is no ink on the photo: the probe sees the stroke, not the picture.
    const auto early = dir / "early.png";
    ASSERT_EQ(
        test::runCtl({ "preview-frame", bundle.string(), "--at", "0.1", "-o", early.string() }).exitCode, 0);
    EXPECT_LT(darkPixels(QImage(QString::fromStdString(early.string())), QRect(18, 90, 110, 70)), 3);
}

TEST(PreviewFrameCommand, RefusesAnUnreadableLesson)
{
    TempDir dir;
    const auto lesson = test::bareLesson(dir.path(), 5, "Broken");
    test::writeFile(lesson / "project.json", "[]");
    const auto run
        = test::runCtl({ "preview-frame", lesson.string(), "--at", "1", "-o", (dir / "x.png").string() });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("glyphoryctl: "), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
}

} // namespace
} // namespace glyphory::preview
