// glyphoryctl ink: one pane's ink of a real lesson bundle at a lesson time, as a PNG.

#include "tests/render/ink/InkFixtures.h"
#include "tests/support/FixtureLesson.h"
#include "tests/support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>

namespace glyphory {
namespace {

using test::inkStroke;
using test::wave;

// Rebinds a copy of the stroke to a source and pane of the lesson. inkStroke takes no source and
// sets a PhotoPane, so its strokes must pass through here before --source or --note can pick them
// out.
Stroke on(Stroke s, const Uuid& source, Pane pane = PhotoPane {})
{
    s.sourceID = source;
    s.pane = std::move(pane);
    return s;
}

// Reads a written PNG back in the premultiplied format the pixel checks use. A file that cannot be
// read gives a null image, which then fails the size checks.
QImage pixels(const std::filesystem::path& file)
{
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Draws the same bundle at several times, panes and page shapes, and judges each run by its exit
// code, the stroke count on stderr and the PNG. Every run but the last writes to the same path, so
// each picture must be examined before the next run.
TEST(InkCommand, DrawsOnePaneOfALessonAtALessonTime)
{
    test::TempDir dir;
    auto lesson = test::FixtureLesson::make(dir.path(), { false });
    // The strokes follow one another: four on photoA over 1-2, 2-3, 3-4 and 4-5 s, then one on the
    // note page over 5-6 s. At 10 s all of them are finished.
    lesson.strokes = {
        on(inkStroke("pk.pen", wave(40, 1, 2, 0, 0.3), 0.02, 1, "#1F4E9A"), lesson.photoA),
        on(inkStroke("pk.watercolor", wave(40, 2, 3, 0.3, 0.5), 0.04, 0.9, "#C03060"), lesson.photoA),
        on(inkStroke("highlighter", wave(40, 3, 4, 0.6, 0.7), 0.03, 0.6, "#FFE800", false), lesson.photoA),
        on(inkStroke("dashed", wave(40, 4, 5, 0.1, 0.4), 0.008, 1, "#D55E00", false), lesson.photoA),
        on(inkStroke("pk.crayon", wave(40, 5, 6), 0.05, 1, "#208040"), lesson.canvas,
            NotePane { lesson.pageOne }),
    };
    lesson.save();
    const auto out = dir / "ink.png";

    // photoA is 400 x 300: 400 points wide at scale 2 gives 800 x 600 pixels.
    auto run = test::runCtl({ "ink", lesson.bundle.string(), "--at", "10", "--source",
        lesson.photoA.toString(), "--width", "400", "--scale", "2", "-o", out.string() });
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The total counts the chosen pane only: the lesson holds five strokes, and the one on the
    // note page must not appear here.
    EXPECT_NE(run.err.find("4 of 4 strokes visible"), std::string::npos) << run.err;
    const QImage all = pixels(out);
    ASSERT_EQ(all.size(), QSize(800, 600));
    // A floor of about 4% of the 480000 pixels, to tell real strokes from a nearly blank picture.
    EXPECT_GT(test::inkedPixels(all), 20000);
    EXPECT_EQ(qAlpha(all.pixel(2, 2)), 0); // a transparent background
    if (const char* keep = std::getenv("GLYPHORY_INK_OUT"))
        all.save(QString::fromStdString(std::string(keep) + "/command-photo.png"));

    // Half way through the second stroke: the first whole, part of the second.
    run = test::runCtl({ "ink", lesson.bundle.string(), "--at", "2.5", "--source", lesson.photoA.toString(),
        "--width", "400", "--scale", "2", "-o", out.string() });
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QImage part = pixels(out);
    EXPECT_GT(test::inkedPixels(part), 1000);
    // At 2.5 s the second stroke has 20 of its 40 points and the last two have not begun, so well
    // under half of the full ink may show. The lower bound above catches an empty picture.
    EXPECT_LT(test::inkedPixels(part), test::inkedPixels(all) / 2);

    // The note page, chosen by default as the pane of the first stroke when it is the earliest.
    run = test::runCtl({ "ink", lesson.bundle.string(), "--at", "10", "--note", lesson.pageOne.toString(),
        "--width", "300", "--scale", "1", "-o", out.string() });
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("1 of 1 strokes visible"), std::string::npos) << run.err;
    EXPECT_GT(test::inkedPixels(pixels(out)), 1000);
    // A page without an aspect of its own is 3:4, as the lesson shows it; else the page's own.
    EXPECT_EQ(pixels(out).size(), QSize(300, 400));
    if (const char* keep = std::getenv("GLYPHORY_INK_OUT"))
        pixels(out).save(QString::fromStdString(std::string(keep) + "/command-note.png"));
    // The aspect is width over height: 300 / 1.5 gives the 200 rows expected below. The lesson
    // must be saved again because the command reads the bundle from disk.
    lesson.project.notePageAspect = 1.5;
    lesson.save();
    run = test::runCtl({ "ink", lesson.bundle.string(), "--at", "10", "--note", lesson.pageOne.toString(),
        "--width", "300", "--scale", "1", "-o", out.string() });
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(pixels(out).size(), QSize(300, 200));
    // The page by its number: the first page written on is page 1.
    const auto byNumber = dir / "ink-page-1.png";
    // This run needs a path of its own, since its result is compared with the picture that the run
    // by UUID left in out.
    run = test::runCtl({ "ink", lesson.bundle.string(), "--at", "10", "--note", "1", "--width", "300",
        "--scale", "1", "-o", byNumber.string() });
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Compares whole files, not pixels, so both ways of naming the page must lead to the same
    // encoded PNG.
    EXPECT_EQ(test::readFile(byNumber), test::readFile(out));
}

// The lesson is saved without ink and each row adds one request that must fail. A row passes when
// the command exits with a nonzero code and its stderr contains the expected fragment.
TEST(InkCommand, RefusesWhatItCannotDrawWithASentence)
{
    test::TempDir dir;
    auto lesson = test::FixtureLesson::make(dir.path(), { false });
    lesson.save();
    const auto out = (dir / "ink.png").string();
    const std::string bundle = lesson.bundle.string();
    struct Row {
        std::vector<std::string> args;
        const char* says;
    };
    // As the lesson has no ink, the rows with a bad option also fix the order of checks: --scale 0
    // must be reported as such, before the command gets as far as "The lesson has no ink." Page 0
    // is refused as a number, while page 2 is a valid number refused against the count of written
    // pages.
    const std::vector<Row> rows {
        { { "ink", bundle, "--at", "1", "-o", out }, "The lesson has no ink." },
        { { "ink", bundle, "--at", "1", "--source", Uuid::random().toString(), "-o", out },
            "The lesson has no source" },
        { { "ink", bundle, "--at", "1", "--scale", "0", "-o", out }, "--scale" },
        { { "ink", bundle, "--at", "1", "--width", "100000", "-o", out }, "--width" },
        { { "ink", bundle, "--at", "nan", "-o", out }, "--at" },
        { { "ink", bundle, "--at", "1", "--source", "x", "-o", out }, "UUID" },
        { { "ink", bundle, "--at", "1", "--source", lesson.photoA.toString(), "--note",
              lesson.pageOne.toString(), "-o", out },
            "not both" },
        { { "ink", bundle, "--at", "1", "--note", "0", "-o", out }, "--note takes a page number from 1" },
        { { "ink", bundle, "--at", "1", "--note", "2", "-o", out },
            "The lesson has 0 note pages with ink; there is no page 2." },
    };
    // The expectations do not stop the loop, so one failing row still lets the others run.
    for (const Row& row : rows) {
        const auto run = test::runCtl(row.args);
        EXPECT_NE(run.exitCode, 0) << row.says;
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
    }
    // All rows name the same output path in a fresh folder, so one check at the end shows that no
    // refusal left a file behind.
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
} // namespace glyphory
