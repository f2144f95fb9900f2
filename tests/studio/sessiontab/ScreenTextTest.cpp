// The Session tab's pure helpers: the running time, the photo caption, which dropped files are
// photos and which lesson a chosen folder means.

#include "studio/screens/session/SessionScreenText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace glyphory {
namespace {

TEST(SessionScreenText, ElapsedTruncatesTenthsAndNeverOverflows)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        { -0.5, "00:00.0" },
        { -0.0, "00:00.0" },
        { std::nan(""), "00:00.0" },
        { inf, "00:00.0" },
        { 0, "00:00.0" },
        { 59.99, "00:59.9" },
        { 3725.45, "62:05.4" }, // no hours
        { 2.3, "00:02.2" }, // 2.3 − 2 is a little below 0.3
        // Past whole seconds in 64 bits: the last whole second, no tenths.
        { 1e300, "153722867280912930:07.0" },
        { 9.3e18, "153722867280912930:07.0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatElapsed(c.seconds), c.text) << c.seconds;
}

TEST(SessionScreenText, CaptionPartsInOrderAndOutOfRangeLeftOut)
{
    const auto caption = [](const ExifInfo& e) { return photoInfoCaption(e); };
    EXPECT_EQ(caption({}), "");
    EXPECT_EQ(caption({ 2.8, 0.004, 400, 35, std::string("L"), std::string("C") }),
        "\xC6\x92"
        "2.8 \xC2\xB7 1/250s \xC2\xB7 ISO 400 \xC2\xB7 35mm \xC2\xB7 C");
    const struct {
        double shutter;
        const char* text;
    } shutters[] = {
        { 0.4, "1/3s" }, // 2.5 rounds away from zero
        { 1, "1.0s" }, { 2, "2.0s" }, { 0, "" }, { -1, "" }, { 1e-30, "" }, // 1e30 is no 64-bit whole number
    };
    for (const auto& s : shutters)
        EXPECT_EQ(caption({ .shutterSeconds = s.shutter }), s.text) << s.shutter;
    EXPECT_EQ(caption({ .iso = 1e20 }), "");
    EXPECT_EQ(caption({ .iso = 99.9 }), "ISO 99");
    EXPECT_EQ(caption({ .lens = std::string("Lens") }), "Lens");
}

TEST(SessionScreenText, DroppedPhotosGoByExtensionInOrder)
{
    const QList<QUrl> urls = {
        QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg")),
        QUrl::fromLocalFile(QStringLiteral("/tmp/b.pdf")),
        QUrl::fromLocalFile(QStringLiteral("/tmp/c.PNG")),
        QUrl::fromLocalFile(QStringLiteral("/tmp/photo")), // no extension, whatever it holds
        QUrl::fromLocalFile(QStringLiteral("/tmp/d.heic")),
        QUrl(QStringLiteral("https://example.com/e.jpg")), // not a file here
        QUrl::fromLocalFile(QStringLiteral("/tmp/f.unknownext")),
    };
    const std::vector<std::filesystem::path> expected = { "/tmp/a.jpg", "/tmp/c.PNG", "/tmp/d.heic" };
    EXPECT_EQ(droppedPhotos(urls), expected);
    EXPECT_TRUE(droppedPhotos({ QUrl::fromLocalFile(QStringLiteral("/tmp/b.pdf")) }).empty());
}

TEST(SessionScreenText, AChoiceInsideALessonMeansTheLesson)
{
    const struct {
        const char* chosen;
        const char* lesson;
    } cases[] = {
        { "/L/Maths.glyphory", "/L/Maths.glyphory" },
        { "/L/Maths.glyphory/", "/L/Maths.glyphory" },
        { "/L/Maths.glyphory/media/sub", "/L/Maths.glyphory" },
        { "/L/Plain", "/L/Plain" }, // the session decides what it can open
        { "/L/a/../Maths.glyphory/audio", "/L/Maths.glyphory" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(lessonForChoice(c.chosen), std::filesystem::path(c.lesson)) << c.chosen;
}

TEST(SessionScreenText, PhotoPanelListsTheReaderFormats)
{
    const QStringList filters = photoNameFilters();
    ASSERT_EQ(filters.size(), 1);
    EXPECT_TRUE(filters.front().startsWith(QStringLiteral("Images (")));
    for (const char* pattern : { "*.png", "*.jpg", "*.jpeg" })
        EXPECT_TRUE(filters.front().contains(QLatin1String(pattern))) << pattern;
}

} // namespace
} // namespace glyphory
