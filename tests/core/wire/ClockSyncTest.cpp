#include "core/wire/ClockSync.h"

#include <gtest/gtest.h>

#include <vector>

namespace glyphory {
namespace {

// A sample with the given delay and offset (the peer turns around in 1/1024 s, so that
// dyadic delays come out exactly).
ClockSample sampleWith(double t0, double delay, double offset)
{
    const double turnaround = 1.0 / 1024;
    const double t1 = t0 + delay / 2 + offset;
    const double t2 = t1 + turnaround;
    const double t3 = t0 + delay + turnaround;
    return { t0, t1, t2, t3 };
}

ClockSyncEstimator withDelays(const std::vector<double>& delays)
{
    ClockSyncEstimator estimator;
    double t = 10;
    for (const double d : delays) {
        estimator.add(sampleWith(t, d, 5), t);
        t += 1;
    }
    return estimator;
}

TEST(ClockSample, DelayAndOffsetOfOneExchange)
{
    const ClockSample sample { 100.000, 250.010, 250.012, 100.030 };
    EXPECT_NEAR(sample.delay(), 0.028, 1e-9);
    EXPECT_NEAR(sample.offset(), 149.996, 1e-9);
}

TEST(ClockSyncEstimator, EmptyAndSingleEntry)
{
    ClockSyncEstimator estimator;
    EXPECT_FALSE(estimator.bestOffset());
    EXPECT_FALSE(estimator.medianDelay());
    EXPECT_FALSE(estimator.jitter());
    EXPECT_FALSE(estimator.driftPPM());

    const ClockSample sample { 100.000, 250.010, 250.012, 100.030 };
    estimator.add(sample, 100.030);
    EXPECT_EQ(estimator.bestOffset(), sample.offset());
    EXPECT_EQ(estimator.medianDelay(), sample.delay());
    EXPECT_FALSE(estimator.jitter());
    EXPECT_FALSE(estimator.driftPPM());
}

TEST(ClockSyncEstimator, MedianAndJitterOfTheRecentDelays)
{
    struct Case {
        std::vector<double> delays;
        double median;
        double jitter;
    };
    const Case cases[] = {
        { { 0.004, 0.001, 0.003, 0.002 }, 0.0025, (0.003 + 0.002 + 0.001) / 3 },
        { { 0.010, 0.012, 0.009 }, 0.010, 0.0025 },
        // Only the newest 8 count: the two large old delays play no part.
        { { 0.5, 0.9, 0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008 }, 0.0045, 0.001 },
    };
    for (const auto& c : cases) {
        const auto estimator = withDelays(c.delays);
        EXPECT_NEAR(*estimator.medianDelay(), c.median, 1e-9) << c.delays.size();
        EXPECT_NEAR(*estimator.jitter(), c.jitter, 1e-9) << c.delays.size();
    }
}

TEST(ClockSyncEstimator, BestOffsetComesFromTheFastestRecentExchange)
{
    ClockSyncEstimator estimator;
    // Ten entries; the two oldest are the fastest but fall outside the recent eight.
    estimator.add(sampleWith(0, 1.0 / 1024, 1.0), 0);
    estimator.add(sampleWith(1, 1.0 / 1024, 2.0), 1);
    const double delays[] = { 10, 4, 8, 4, 9, 7, 11, 6 };
    for (int i = 0; i < 8; ++i)
        estimator.add(sampleWith(2 + i, delays[i] / 1024, 10.0 + i), 2 + i);
    // Entries 3 and 5 share the smallest delay; the older one (offset 11) wins.
    EXPECT_NEAR(*estimator.bestOffset(), 11.0, 1e-9);
}

TEST(ClockSyncEstimator, DriftIsTheSlopeOfOffsetOverLocalTime)
{
    ClockSyncEstimator estimator;
    const ClockSample base { 0, 0, 0, 0 };
    for (int i = 0; i < 3; ++i) {
        ClockSample s = base;
        s.t1 = s.t2 = 0.000001 * i; // offset grows by 1 µs per second
        estimator.add(s, i);
    }
    EXPECT_FALSE(estimator.driftPPM());
    ClockSample last = base;
    last.t1 = last.t2 = 0.000003;
    estimator.add(last, 3);
    EXPECT_NEAR(*estimator.driftPPM(), 1.0, 1e-6);

    ClockSyncEstimator sameTime;
    for (int i = 0; i < 4; ++i)
        sameTime.add(sampleWith(i, 0.01, 0.001 * i), 7.0);
    EXPECT_FALSE(sameTime.driftPPM());
}

TEST(ClockSyncEstimator, WindowKeepsTheNewest32)
{
    ClockSyncEstimator estimator;
    for (int i = 0; i < 33; ++i)
        estimator.add(sampleWith(i, 0.01, 0), i);
    ASSERT_EQ(estimator.entries.size(), 32u);
    EXPECT_EQ(estimator.entries.front().localTime, 1.0);
    EXPECT_EQ(estimator.entries.back().localTime, 32.0);

    // Drift over the whole window, not just the recent eight: a steady 2 ppm across 32 s.
    ClockSyncEstimator drifting;
    for (int i = 0; i < 40; ++i)
        drifting.add(sampleWith(i, 0.01, 0.000002 * i), i);
    EXPECT_NEAR(*drifting.driftPPM(), 2.0, 1e-4);
}

} // namespace
} // namespace glyphory
