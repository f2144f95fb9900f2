// What the exports pill and the stage lines say about activity rows, from plain rows.

#include "studio/screens/exports/ExportStageLines.h"
#include "studio/screens/exports/ExportsSummary.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

using A = ExportActivity;
using Status = ExportStageLine::Status;

// Paused and Failed do not say which step was under way, so `before` carries the stage the row was
// in when it stopped. Left out, it stays empty, as for a row that never stopped.
A row(A::Stage stage, A::Source source = A::Source::iPad, std::optional<A::Stage> before = std::nullopt)
{
    A a;
    a.id = "r";
    a.source = source;
    a.stage = std::move(stage);
    a.stageBeforeStop = std::move(before);
    return a;
}

// One expected stage line. `titleMuted` is compared with the line's `waiting` flag, which can also
// be true for a failed line, so it does not simply repeat `status`.
struct Expected {
    Status status;
    const char* text;
    double bar;
    bool titleMuted;
};

void expectLines(const A& a, const std::vector<Expected>& expected, const char* what)
{
    const auto lines = exportStageLines(a);
    // The sizes must match before the loop indexes `expected`. A failed ASSERT leaves only this
    // helper, so the calling test goes on with its next row.
    ASSERT_EQ(lines.size(), expected.size()) << what;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].status, expected[i].status) << what << " line " << i;
        EXPECT_EQ(lines[i].statusText, expected[i].text) << what << " line " << i;
        EXPECT_DOUBLE_EQ(lines[i].barFraction, expected[i].bar) << what << " line " << i;
        EXPECT_EQ(lines[i].waiting, expected[i].titleMuted) << what << " line " << i;
    }
}

TEST(ExportStageLines, JourneyOfARow)
{
    // A queued iPad row has its lesson already, so the first of its three lines is done and the
    // other two wait.
    expectLines(row(A::Queued {}),
        { { Status::done, "Done", 1, false }, { Status::waiting, "Waiting", 0, true },
            { Status::waiting, "Waiting", 0, true } },
        "queued after upload");
    expectLines(row(A::Receiving {}),
        { { Status::running, "0.0 / 0.0 MB", 0, false }, { Status::waiting, "Waiting", 0, true },
            { Status::waiting, "Waiting", 0, true } },
        "waiting for the lesson");

    // Frames per second lose their decimals (24.4 gives 24) and the time left rounds up to whole
    // minutes: 61 s gives 2 min, 20 s gives 1 min.
    A rendering = row(A::Rendering { 0.5 });
    rendering.framesPerSecond = 24.4;
    rendering.eta = 61;
    expectLines(rendering,
        { { Status::done, "Done", 1, false }, { Status::running, "50% · 24 fps · 2 min left", 0.5, false },
            { Status::waiting, "Waiting", 0, true } },
        "rendering");
    rendering.eta = 20;
    EXPECT_EQ(exportStageLines(rendering)[1].statusText, "50% · 24 fps · 1 min left");

    // Megabytes are decimal, so 12'300'000 bytes read 12.3. The bar follows the stage's own 0.3,
    // not the bytes, which would give about 0.27.
    A sending = row(A::Sending { 0.3 });
    sending.transferBytes = 12'300'000;
    sending.transferTotal = 45'600'000;
    sending.transferRate = 1'200'000;
    expectLines(sending,
        { { Status::done, "Done", 1, false }, { Status::done, "Done", 1, false },
            { Status::running, "12.3 / 45.6 MB · 1.2 MB/s", 0.3, false } },
        "sending");

    expectLines(row(A::Paused { 0.4 }, A::Source::iPad, A::Rendering { 0.4 }),
        { { Status::done, "Done", 1, false }, { Status::paused, "Paused", 0.4, false },
            { Status::waiting, "Waiting", 0, true } },
        "paused while rendering");
    // Failed holds only a message. Both the line it lands on and the bar's 0.7 come from the
    // Sending stage kept in `stageBeforeStop`.
    expectLines(row(A::Failed { "The tablet went away." }, A::Source::iPad, A::Sending { 0.7 }),
        { { Status::done, "Done", 1, false }, { Status::done, "Done", 1, false },
            { Status::failed, "The tablet went away.", 0.7, false } },
        "failed while sending");
    // With no earlier stage known, the failure goes to the second line with an empty bar, and its
    // title stays muted because that step never began.
    expectLines(row(A::Failed { "No space." }, A::Source::iPad, std::nullopt),
        { { Status::done, "Done", 1, false }, { Status::failed, "No space.", 0, true },
            { Status::waiting, "Waiting", 0, true } },
        "failed while queued");
    // A row made on the Mac has nothing to receive or send, so it gets one line where an iPad row
    // gets three.
    expectLines(
        row(A::Done { "/x.mp4" }, A::Source::mac), { { Status::done, "Done", 1, false } }, "done here");
    EXPECT_EQ(exportStageLines(row(A::Done { "/x.mp4" }, A::Source::mac))[0].title, "Rendering on Mac");
}

TEST(ExportStageLines, FiguresOutOfRange)
{
    // Percentages are cut, not rounded, so 0.999 does not claim 100% early.
    EXPECT_EQ(renderProgressText(0.999, std::nullopt, std::nullopt), "99%");
    // A rate of zero, a negative time left, NaN and infinity are dropped from the text, leaving
    // the percentage alone.
    EXPECT_EQ(renderProgressText(0.42, 0.0, -5.0), "42%");
    EXPECT_EQ(renderProgressText(
                  0.42, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()),
        "42%");
    // Unlike the frame rate above, a transfer rate of zero is still shown when it is given.
    EXPECT_EQ(transferProgressText(0, 0, 0.0), "0.0 / 0.0 MB · 0.0 MB/s");
    // A bar never leaves its track, and reads no negative percent.
    const auto lines = exportStageLines(row(A::Rendering { 1.7 }));
    EXPECT_DOUBLE_EQ(lines[1].barFraction, 1);
    EXPECT_EQ(lines[1].percent, 100);
    EXPECT_EQ(exportStageLines(row(A::Rendering { -0.3 }))[1].percent, 0);
}

TEST(ExportsSummary, SummaryText)
{
    struct Case {
        std::vector<A::Stage> stages;
        double overall;
        const char* text;
    };
    // The percentage comes from `overall`, not from the rows. Rows of one kind name that kind,
    // while a mix such as receiving and queued reads "exporting". A list that is all paused shows
    // no percentage, and a failure outranks finished rows, with only the failed ones counted.
    const std::vector<Case> cases {
        { { A::Receiving { 0.4 } }, 0.4, "1 receiving · 40%" },
        { { A::Receiving { 0.4 }, A::Queued {} }, 0.2, "2 exporting · 20%" },
        { { A::Receiving {}, A::Receiving { 0.1 } }, 0.05, "2 receiving · 5%" },
        { { A::Paused { 0.2 }, A::Paused { 0.5 } }, 0.35, "2 Paused" },
        { { A::Paused { 0.2 }, A::Rendering { 0.5 } }, 0.35, "2 exporting · 35%" },
        { { A::Failed { "x" }, A::Done { "a" }, A::Done { "b" } }, 1, "1 failed" },
        { { A::Failed { "x" }, A::Failed { "y" } }, 1, "2 failed" },
        { { A::Done { "a" }, A::Done { "b" } }, 1, "2 ready" },
        { { A::Done { "a" } }, 1, "1 ready" },
        { { A::Rendering { 0.999 } }, 0.999, "1 exporting · 99%" },
    };
    for (const Case& c : cases) {
        std::vector<A> rows;
        for (const auto& s : c.stages)
            rows.push_back(row(s));
        EXPECT_EQ(exportsSummaryText(rows, c.overall).toStdString(), c.text);
    }
}

} // namespace
} // namespace glyphory
