/*
 * Checks how the length of an export is predicted and corrected while it runs. An estimate splits
 * the work into four stage durations, first worked out from the stored speeds. Updates carry stage
 * and fraction and correct the durations, and ticks turn elapsed time into the fraction shown.
 * Measured speeds go back into the calibration, which later estimates read. Time is passed in as
 * plain numbers, while the calibration's write limit follows the manual clock.
 */
#include "core/activity/ExportProgressEstimate.h"
#include "testing/ManualClock.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

using namespace glyphory;
using Stage = ExportProgressEstimate::Stage;

namespace {

// Members are built in the order declared: the settings need the folder, and the calibration needs
// settings and clock.
class EstimateTest : public ::testing::Test {
protected:
    test::TempDir dir;
    Defaults defaults { dir / "settings.ini" };
    test::ManualClock clock { 0 };
    ExportCalibration calibration { { defaults, clock } };

    // Writes may still be under way after record(), so this waits before reading. -1 stands for
    // nothing stored, as a usable value is always positive.
    double stored(const std::string& suffix)
    {
        calibration.waitForWrites();
        return defaults.exportCalibration(suffix).value_or(-1);
    }
};

TEST_F(EstimateTest, FreshEstimatesUseTheDefaultSpeeds)
{
    const ExportProgressEstimate e(1800, 2160, true, 0, false, 0, 0, calibration);
    // The scale is a ratio of areas against 1080 lines: (2160 / 1080)² = 4. Render speed is
    // divided by it, so 1800 frames take 1800 / 4.5 = 400 s.
    EXPECT_DOUBLE_EQ(e.pixelScale, 4);
    EXPECT_DOUBLE_EQ(e.durations[2], 400); // 18 fps ÷ 4 = 4.5 fps
    EXPECT_DOUBLE_EQ(e.durations[1], 5);
    // Nothing to receive: the estimate starts preparing.
    EXPECT_EQ(e.stage, Stage::preparing);
    EXPECT_DOUBLE_EQ(e.durations[3], 0);

    const ExportProgressEstimate r(1800, 1080, false, 10'000'000, true, 60, 0, calibration);
    EXPECT_EQ(r.device, "ipad");
    EXPECT_EQ(r.stage, Stage::send);
    // 10,000,000 bytes at the default 5,000,000 bytes per second.
    EXPECT_DOUBLE_EQ(r.durations[0], 2);
    EXPECT_DOUBLE_EQ(r.durations[2], 300); // 6 fps on the tablet
    // 60 s × (6,000,000 + 192,000) bits / 8 = 46,440,000 bytes, again at the default link speed.
    EXPECT_NEAR(r.durations[3], 9.288, 1e-9);
}

TEST_F(EstimateTest, AnOutputHeightOfZeroStaysFinite)
{
    ExportProgressEstimate e(1800, 0, true, 0, true, 60, 0, calibration);
    for (double d : e.durations)
        EXPECT_TRUE(std::isfinite(d));
    e.setOutput(900, 0, true, 30);
    // Two reports a second apart with growth between them, so the learning from a sample is also
    // run with a height of 0.
    e.update(Stage::render, 0.5, std::nullopt, 2);
    e.update(Stage::render, 0.6, std::nullopt, 3);
    for (double d : e.durations)
        EXPECT_TRUE(std::isfinite(d));
    EXPECT_TRUE(std::isfinite(e.tick(4)));
}

TEST_F(EstimateTest, SetOutputRescalesTheRenderStage)
{
    ExportProgressEstimate e(1800, 1080, true, 0, true, 60, 0, calibration);
    ASSERT_DOUBLE_EQ(e.durations[2], 100);
    e.setFrames(900);
    EXPECT_DOUBLE_EQ(e.durations[2], 50);
    e.setOutput(1800, 2160, true, 120);
    EXPECT_DOUBLE_EQ(e.durations[2], 400);
    // Only the 6,000,000 part grows with the picture area; the 192,000 part does not. This comes
    // to about 72.6 s.
    EXPECT_NEAR(e.durations[3], 120 * (4 * 6e6 + 192e3) * 0.125 / 5e6, 1e-9);
}

TEST_F(EstimateTest, LowerStagesAndReportsWhilePausedAreIgnored)
{
    ExportProgressEstimate e(1800, 1080, true, 0, true, 60, 0, calibration);
    e.update(Stage::render, 0.1, std::nullopt, 1);
    const auto before = e.durations;
    e.update(Stage::preparing, 0.5, std::nullopt, 2);
    EXPECT_EQ(e.stage, Stage::render);

    e.setSuspended(true, 10);
    // This stage lies above render, so it would be accepted if the estimate were not suspended.
    e.update(Stage::receive, 0.5, std::nullopt, 11);
    EXPECT_EQ(e.stage, Stage::render);
    EXPECT_DOUBLE_EQ(e.tick(50), e.displayed);
    // Suspended from 10 to 70, so the stage's start at 1 moves by 60 s to 61. Without the shift
    // the pause would count as slow rendering.
    e.setSuspended(false, 70);
    // The 60 s pause does not count as stage time.
    EXPECT_DOUBLE_EQ(e.began, 61);
    EXPECT_EQ(e.durations, before);
}

TEST_F(EstimateTest, SamplesNeedHalfASecondAndGrowth)
{
    ExportProgressEstimate e(1800, 1080, true, 0, true, 60, 0, calibration);
    e.update(Stage::render, 0.0, std::nullopt, 0);
    // Only 0.3 s after the base, so no sample is taken and the base stays at 0 for the next one.
    e.update(Stage::render, 0.1, std::nullopt, 0.3);
    EXPECT_DOUBLE_EQ(e.durations[2], 100);
    EXPECT_DOUBLE_EQ(e.sampledFraction, 0);
    e.update(Stage::render, 0.1, std::nullopt, 1.0); // 1 s for 10 %: 10 s for the stage
    // A new measurement weighs a fifth: 2 + 80 = 82 s, so one odd sample cannot throw the
    // estimate.
    EXPECT_DOUBLE_EQ(e.durations[2], 0.2 * 10 + 0.8 * 100);
    EXPECT_DOUBLE_EQ(e.sampledAt, 1.0);
    e.update(Stage::render, 0.05, std::nullopt, 3.0); // no growth: not taken
    EXPECT_DOUBLE_EQ(e.sampledAt, 1.0);
    // The render speed learned: 1800 frames in 10 s at 1080 lines.
    EXPECT_DOUBLE_EQ(stored("mac.fps1080"), 180);
}

TEST_F(EstimateTest, TickIsMonotoneCappedAndNoStagePassesNinetyEightPercent)
{
    ExportProgressEstimate e(100, 1080, true, 0, false, 0, 0, calibration);
    // No further report follows; the ticks alone must carry the value up to the limit and hold it
    // there.
    e.update(Stage::render, 0.01, std::nullopt, 0);
    double last = 0;
    for (double t = 0; t < 1000; t += 0.25) {
        const double shown = e.tick(t);
        EXPECT_GE(shown, last);
        EXPECT_LE(shown, 0.995);
        last = shown;
    }
    // Render alone (preparing already 5 s of ~10.6 s) stops at its 98 %.
    const double total = e.durations[0] + e.durations[1] + e.durations[2] + e.durations[3];
    EXPECT_NEAR(last, (0.98 * e.durations[2] + e.completed) / total, 1e-9);
    // The shown value moves at most 1.5 times faster than real time.
    ExportProgressEstimate f(1800, 1080, true, 0, true, 60, 0, calibration);
    // The report jumps to 90 % of rendering, yet after one second the shown value has covered only
    // 1.5 s of the total.
    f.update(Stage::render, 0.9, std::nullopt, 0);
    const double t = f.durations[0] + f.durations[1] + f.durations[2] + f.durations[3];
    EXPECT_NEAR(f.tick(1), 1.5 / t, 1e-12);
}

TEST_F(EstimateTest, CalibrationStoresOnlyUsableValuesAtMostEveryTenSeconds)
{
    for (double bad :
        { 0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        calibration.record("link", bad);
    EXPECT_EQ(stored("link"), -1);
    EXPECT_DOUBLE_EQ(calibration.linkSpeed(), 5e6);

    calibration.record("link", 1e6); // first value: the base is itself
    EXPECT_DOUBLE_EQ(stored("link"), 1e6);
    clock.advance(9.9);
    // Dropped, not kept for later: 10 s after the first write the value has to be recorded again
    // to take effect.
    calibration.record("link", 2e6);
    EXPECT_DOUBLE_EQ(stored("link"), 1e6);
    clock.advance(0.1);
    calibration.record("link", 2e6);
    // From the second value on it is blended with the stored one, here to 1,200,000.
    EXPECT_DOUBLE_EQ(stored("link"), 0.2 * 2e6 + 0.8 * 1e6);

    // A stored value that is not positive counts as absent, both when read and as a base.
    defaults.setExportCalibration("mac.preparing", -4);
    EXPECT_DOUBLE_EQ(calibration.value("mac.preparing", 5), 5);
    // Accepted although the link was written at this same moment, so the ten-second limit holds
    // for each key on its own.
    calibration.record("mac.preparing", 7);
    EXPECT_DOUBLE_EQ(stored("mac.preparing"), 7);

    // Converted to 1080 lines before storing: 10 fps × 4 = 40.
    calibration.recordMacRenderSpeed(10, 2160);
    EXPECT_DOUBLE_EQ(stored("mac.fps1080"), 40);
    // Learned values feed the next estimate.
    const ExportProgressEstimate e(400, 1080, true, 0, false, 0, 0, calibration);
    EXPECT_DOUBLE_EQ(e.durations[2], 10);
    EXPECT_DOUBLE_EQ(e.durations[1], 7);
}

TEST_F(EstimateTest, DirectorySizeCountsRegularFilesBelowAFolder)
{
    test::writeFile(dir / "a.bin", std::string(1000, 'a'));
    std::filesystem::create_directories(dir / "sub" / "deeper");
    test::writeFile(dir / "sub" / "deeper" / "b.bin", std::string(24, 'b'));
    // The settings file lies in the measured folder and may or may not have been written yet, so
    // its size is added only if it exists.
    const auto settings = std::filesystem::exists(dir / "settings.ini")
        ? std::filesystem::file_size(dir / "settings.ini")
        : 0;
    EXPECT_EQ(ExportProgressEstimate::directorySize(dir.path()), std::int64_t(1024 + settings));
    EXPECT_EQ(ExportProgressEstimate::directorySize(dir / "missing"), 0);
}

} // namespace
