/*
 * Checks the texts and numbers that a row shows, without a centre or a clock. Rows are built by
 * hand for a stage, given optional extras such as byte label, frame rate or time left, and
 * compared with the exact wording. The rest covers the fraction and the free functions for times,
 * percentages and ids, mostly at their rounding edges and with unusable input.
 */
#include "core/activity/ExportActivity.h"

#include <gtest/gtest.h>

#include <limits>

using namespace glyphory;
using A = ExportActivity;

namespace {

A row(A::Stage stage)
{
    A a;
    a.id = "ipad:x";
    a.stage = std::move(stage);
    return a;
}

TEST(ExportActivityText, StatusTextPerStage)
{
    struct Case {
        A row;
        std::string text;
    };
    A queued1 = row(A::Queued {});
    queued1.queueAhead = 1;
    // The byte label takes the place of the percentage when present.
    A receivingBytes = row(A::Receiving { 0.5 });
    receivingBytes.bytesLabel = "12.3 of 45.6 MB · 1.2 MB/s";
    // The percent is cut, 42.3 to 42, while the frame rate is rounded, 29.5 to 30.
    A rendering = row(A::Rendering { 0.423 });
    rendering.framesPerSecond = 29.5;
    rendering.eta = 125;
    // A rate that is not a number and a missing time left are both dropped from the text.
    A renderingBad = row(A::Rendering { 0.5 });
    renderingBad.framesPerSecond = std::numeric_limits<double>::quiet_NaN();
    A sendingBytes = row(A::Sending { 0.2 });
    sendingBytes.bytesLabel = "1.0 of 4.0 MB · 0.5 MB/s";
    const Case cases[] = {
        { row(A::Queued {}), "Queued" },
        { queued1, "Queued (1 ahead)" },
        { row(A::Receiving {}), "Waiting for lesson…" },
        { receivingBytes, "Sending to Mac · 12.3 of 45.6 MB · 1.2 MB/s" },
        { row(A::Receiving { 0.42 }), "Receiving lesson 42%" },
        { rendering, "Rendering on Mac · 42% · 30 fps · 2 min 5 s left" },
        { renderingBad, "Rendering on Mac · 50%" },
        { sendingBytes, "Receiving video · 1.0 of 4.0 MB · 0.5 MB/s" },
        { row(A::Sending { 0.999 }), "Receiving video · 99%" },
        { row(A::Paused { 0.3 }), "Paused" },
        { row(A::Done { "/v.mp4" }), "Saved ✓" },
        { row(A::Failed { "Disk full" }), "Disk full" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.row.statusText(), c.text);
}

TEST(ExportActivityText, FractionAndHelpers)
{
    // The larger of the stage's own and the calibrated fraction counts; a done row is 1 whatever
    // the estimate said.
    A paused = row(A::Paused { 0.3 });
    paused.calibratedFraction = 0.35;
    EXPECT_DOUBLE_EQ(paused.fraction(), 0.35);
    paused.calibratedFraction = 0.1;
    EXPECT_DOUBLE_EQ(paused.fraction(), 0.3);
    A done = row(A::Done { "/v.mp4" });
    done.calibratedFraction = 0.2;
    EXPECT_DOUBLE_EQ(done.fraction(), 1);

    EXPECT_EQ(remainingTimeText(std::nullopt), "estimating…");
    EXPECT_EQ(remainingTimeText(std::numeric_limits<double>::infinity()), "estimating…");
    EXPECT_EQ(remainingTimeText(125), "2 min 5 s");
    // Rounded before splitting into minutes, so 60 s never appears. Positive times below a second
    // show as 1 s.
    EXPECT_EQ(remainingTimeText(59.5), "1 min 0 s");
    EXPECT_EQ(remainingTimeText(45), "45 s");
    EXPECT_EQ(remainingTimeText(0.2), "1 s");
    EXPECT_EQ(lessonDurationText(125.7), "2:05");
    EXPECT_EQ(lessonDurationText(-3), "0:00");
    EXPECT_EQ(lessonDurationText(750), "12:30");
    EXPECT_EQ(percentText(0.999), "99%");
    // The path is normalised first, so different spellings of one lesson share a row.
    EXPECT_EQ(macActivityID("/lessons/./a/../B.glyphory"), "mac:/lessons/B.glyphory");
}

} // namespace
