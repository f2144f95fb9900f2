// The recorded preview's arithmetic: time texts, the fitted picture, the load task's decisions
// and the camera drag.

#include "studio/screens/lesson/RecordedPreviewMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace glyphory::studio {
namespace {

// Seconds are cut, not rounded, and minutes run on past an hour: 62 * 60 + 5.9 is 3725.9 seconds
// and gives 62:05, while 6000 seconds gives 100:00.
TEST(RecordedPreviewMath, TimeTexts)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The last five rows have no sensible time and fall back to zero. 1e300 is finite, so a test
    // for infinity alone would let it through to a whole number that cannot hold it.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        { 0, "00:00" },
        { 59.99, "00:59" },
        { 62 * 60 + 5.9, "62:05" },
        { 6000, "100:00" },
        { std::nan(""), "00:00" },
        { inf, "00:00" },
        { -inf, "00:00" },
        { -3, "00:00" },
        { 1e300, "00:00" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(previewTimeText(c.seconds).toStdString(), c.text) << c.seconds;
}

TEST(RecordedPreviewMath, PictureIsTheCanvasFittedAndCentred)
{
    // The width is the limit here: 400 * 9 / 16 is 225 high, and the spare 175 is split into 87.5
    // above and below.
    EXPECT_EQ(pictureRect({ 400, 400 }, { 16, 9 }), QRectF(0, 87.5, 400, 225));
    // Here the height is the limit: the picture is 100 * 16 / 9 wide, about 177.8, and starts half
    // of that left of the middle at 450.
    EXPECT_EQ(pictureRect({ 900, 100 }, { 16, 9 }), QRectF(450 - 800.0 / 9, 0, 1600.0 / 9, 100));
    // A zero, negative or NaN side, in the box or in the canvas, gives an empty rectangle and not
    // a division that spreads bad numbers into the layout.
    for (const auto& [box, canvas] :
        { std::pair { QSizeF(0, 100), QSizeF(16, 9) }, { QSizeF(100, 100), QSizeF(16, 0) },
            { QSizeF(100, -1), QSizeF(16, 9) }, { QSizeF(100, 100), QSizeF(std::nan(""), 9) } })
        EXPECT_EQ(pictureRect(box, canvas), QRectF()) << "empty at the origin";
}

TEST(RecordedPreviewMath, LoadTaskDecisions)
{
    using Q = LoadDecision::Queue;
    const std::filesystem::path lesson = "/l/A.glyphory", other = "/l/B.glyphory";
    // Each row pairs what the preview holds with the wanted lesson. Fields left out of an expected
    // decision keep their defaults, so the last two rows also state that the same lesson is not
    // stopped, whether it is loaded or still loading.
    const struct {
        const char* name;
        bool active;
        std::optional<std::filesystem::path> shown;
        bool loaded;
        LoadDecision expected;
    } cases[] = {
        { "inactive stops and leaves", false, lesson, true, { .stop = true, .leave = true } },
        { "inactive with nothing shown", false, std::nullopt, false, { .stop = true, .leave = true } },
        { "first showing loads", true, std::nullopt, false,
            { .activate = true, .stop = true, .queue = Q::load } },
        { "another lesson is stopped first", true, other, true,
            { .activate = true, .stop = true, .queue = Q::load } },
        { "the same lesson re-applies its look", true, lesson, true,
            { .activate = true, .queue = Q::reloadLook } },
        { "the same lesson still loading loads", true, lesson, false,
            { .activate = true, .queue = Q::load } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadDecision(c.active, c.shown, lesson, c.loaded), c.expected) << c.name;
}

TEST(RecordedPreviewMath, CameraDrag)
{
    const QRectF half(0.25, 0, 0.5, 1); // the spot shows the middle half of the frame's width
    const SelfieCrop centred {};
    // The drag is divided by the spot's size, scaled by the visible share of the frame and then by
    // the zoom. On a spot of 100 by 100, 50 points right is 50 / 100 * 0.5 = 0.25, which takes x
    // from 0.5 to 0.25; at zoom 2 it moves by 0.125, to 0.375. Downwards, 25 / 100 * 1 is 0.25 as
    // well. Mirroring or turning upside down flips the sign on its own axis.
    const struct {
        const char* name;
        SelfieCrop start;
        QSizeF drag;
        bool mirrored, upsideDown;
        SelfieCrop expected;
    } cases[] = {
        { "right on a plain picture lowers x", centred, { 50, 0 }, false, false, { 1, 0.25, 0.5 } },
        { "right on a mirrored picture raises x", centred, { 50, 0 }, true, false, { 1, 0.75, 0.5 } },
        { "down lowers y", centred, { 0, 25 }, false, false, { 1, 0.5, 0.25 } },
        { "down upside down raises y", centred, { 0, 25 }, false, true, { 1, 0.5, 0.75 } },
        { "zoom divides the move", { 2, 0.5, 0.5 }, { 50, 0 }, false, false, { 2, 0.375, 0.5 } },
        { "past the edge stops at 0", centred, { 1000, -1000 }, false, false, { 1, 0, 1 } },
        { "a broken start zoom counts as 1", { 0, 0.5, 0.5 }, { 50, 0 }, false, false, { 1, 0.25, 0.5 } },
        { "a NaN start counts as centred", { std::nan(""), std::nan(""), 0.5 }, { 0, 0 }, false, false,
            centred },
    };
    for (const auto& c : cases) {
        const SelfieCrop got = draggedCrop(c.start, c.drag, { 100, 100 }, half, c.mirrored, c.upsideDown);
        EXPECT_DOUBLE_EQ(got.zoom, c.expected.zoom) << c.name;
        EXPECT_DOUBLE_EQ(got.cx, c.expected.cx) << c.name;
        EXPECT_DOUBLE_EQ(got.cy, c.expected.cy) << c.name;
    }
    // A spot narrower than a point divides by 1, never by 0.
    EXPECT_DOUBLE_EQ(draggedCrop(centred, { 0.1, 0 }, { 0, 0 }, half, false, false).cx, 0.45);
}

} // namespace
} // namespace glyphory::studio
