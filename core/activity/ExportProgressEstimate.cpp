/*
 * Turns sparse stage reports into a steady overall fraction and a time left. Each stage has a
 * guessed length, first taken from the calibration and then corrected by measured progress.
 * `update` moves through the stages and refines the guesses, while `tick` uses elapsed time to
 * fill the gaps between reports. Pausing shifts the time marks, so paused time does not count as
 * work.
 */
#include "core/activity/ExportProgressEstimate.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <system_error>

namespace glyphory {

namespace {
// A fraction that is not finite becomes 0, so a bad report never counts as a gain.
double clampUnit(double f)
{
    return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
}

double finiteOrZero(double v)
{
    return std::isfinite(v) && v > 0 ? v : 0.0;
}
} // namespace

std::optional<ExportProgressEstimate::Stage> ExportProgressEstimate::stageFromInt(int value)
{
    if (value < 0 || value > 3)
        return std::nullopt;
    return Stage(value);
}

double ExportProgressEstimate::scaleFor(std::int64_t height)
{
    // A height of 0 (or a negative one from outside) would make every frame free and the
    // speed learned from it infinite: at least one line.
    const double h = double(std::max<std::int64_t>(1, height)) / 1080.0;
    return h * h;
}

// At 1080 lines, 60 s of video is 46.44 MB, or about 9.3 s at 5,000,000 bytes per second.
double ExportProgressEstimate::receiveSeconds(double duration) const
{
    // 6 Mbit/s of video at 1080 lines scaled by the pixel count, plus 192 kbit/s of audio.
    return finiteOrZero(duration) * (pixelScale * 6'000'000 + 192'000) * 0.125 / calibration->linkSpeed();
}

ExportProgressEstimate::ExportProgressEstimate(std::int64_t frameCount, std::int64_t outputHeight, bool onMac,
    std::int64_t sendBytes, bool receivesOutput, double duration, double now, ExportCalibration& cal)
    : began(now)
    , sampledAt(now)
    , lastTick(now)
    , device(onMac ? "mac" : "ipad")
    , pixelScale(scaleFor(outputHeight))
    , frames(double(std::max<std::int64_t>(1, frameCount)))
    , calibration(&cal)
{
    // The stored speed is for 1080 lines: 18 on a Mac becomes 4.5 at 2160 lines, so 900 frames are
    // guessed at 200 s.
    const double fps = cal.value(device + ".fps1080", onMac ? 18 : 6) / pixelScale;
    durations[0] = double(std::max<std::int64_t>(0, sendBytes)) / cal.linkSpeed();
    durations[1] = cal.value(device + ".preparing", 5);
    durations[2] = frames / fps;
    durations[3] = receivesOutput ? receiveSeconds(duration) : 0;
    if (!receivesOutput)
        stage = Stage::preparing;
}

void ExportProgressEstimate::setFrames(std::int64_t frameCount)
{
    const double n = double(std::max<std::int64_t>(1, frameCount));
    // Scaling the guess instead of computing it afresh keeps what this export's samples have
    // taught.
    durationOf(Stage::render) *= n / frames;
    frames = n;
}

void ExportProgressEstimate::setOutput(
    std::int64_t frameCount, std::int64_t height, bool receivesOutput, double duration)
{
    const double n = double(std::max<std::int64_t>(1, frameCount));
    const double s = scaleFor(height);
    durationOf(Stage::render) = s / pixelScale * (n / frames * durationOf(Stage::render));
    frames = n;
    // The render guess above needs the old scale and receiveSeconds below needs the new one, so
    // this assignment must stay between them.
    pixelScale = s;
    if (receivesOutput)
        durationOf(Stage::receive) = receiveSeconds(duration);
}

void ExportProgressEstimate::setSuspended(bool suspended, double now)
{
    if (suspended) {
        if (!suspendedAt)
            suspendedAt = now;
        return;
    }
    if (!suspendedAt)
        return;
    // Began at 100, paused at 130, resumed at 190: `began` becomes 160, so the stage still counts
    // 30 s of work. Moving `lastTick` to now keeps the next tick from catching up on the pause in
    // one step.
    const double pause = now - *suspendedAt;
    began += pause;
    sampledAt += pause;
    lastTick = now;
    suspendedAt.reset();
}

void ExportProgressEstimate::update(
    Stage newStage, double fraction, std::optional<std::int64_t> bytes, double now)
{
    if (suspendedAt || newStage < stage)
        return;
    if (newStage > stage) {
        if (stage == Stage::preparing)
            calibration->record(device + ".preparing", now - began);
        // Sums the guesses of all stages before the new one, including any that were skipped, so
        // the target does not depend on each stage reporting.
        completed = std::accumulate(durations.begin(), durations.begin() + int(newStage), 0.0);
        stage = newStage;
        began = sampledAt = now;
        sampledFraction = 0;
    }
    const double f = clampUnit(fraction);
    const double gain = f - sampledFraction;
    const double elapsed = now - sampledAt;
    const bool transfer = stage == Stage::send || stage == Stage::receive;
    const bool withBytes = transfer && bytes && *bytes > 0;
    if (withBytes)
        durationOf(stage) = double(*bytes) / calibration->linkSpeed();
    // Reports that come too soon or show no gain leave the last sample in place, so small steps
    // add up until they can be measured. A gain of 0.1 over 2 s means 20 s for the stage; a guess
    // of 30 s then becomes 28 s.
    if (elapsed >= 0.5 && gain > 0) {
        const double est = elapsed / gain;
        durationOf(stage) = 0.2 * est + 0.8 * durationOf(stage);
        if (stage == Stage::render)
            calibration->record(device + ".fps1080", frames / est * pixelScale);
        if (withBytes)
            calibration->record("link", double(*bytes) / est);
        sampledAt = now;
        sampledFraction = f;
    }
}

double ExportProgressEstimate::tick(double now)
{
    if (suspendedAt)
        return displayed;
    // No fraction reports arrive while preparing: a long preparation stretches its own guess.
    if (stage == Stage::preparing)
        durationOf(Stage::preparing) = std::max(durationOf(Stage::preparing), (now - began) / 0.85);
    const double d = std::max(durationOf(stage), 0.1);
    // Elapsed time may run ahead of the last report, but stops at 0.98 of the stage until the next
    // stage is reported.
    const double stageFraction = std::min(0.98, std::max(sampledFraction, std::max(now - began, 0.0) / d));
    const double total = std::max(std::accumulate(durations.begin(), durations.end(), 0.0), 0.1);
    const double target = std::min(0.995, (stageFraction * d + completed) / total);
    // With a total of 100 s, one second allows a rise of 0.015: from 0.30 toward a target of 0.40
    // the result is 0.315. The outer max below holds the value when a longer guess lowers the
    // target.
    const double step = displayed + std::max(now - lastTick, 0.0) * 1.5 / total;
    displayed = std::max(displayed, std::min(step, target));
    lastTick = now;
    return displayed;
}

double ExportProgressEstimate::secondsLeft(double now) const
{
    // While paused the time is read at the moment of the pause, so the answer stands still.
    const double at = suspendedAt.value_or(now);
    const double spent = std::max(at - began, 0.0);
    double d = std::max(durations[std::size_t(stage)], 0.1);
    if (stage == Stage::preparing)
        d = std::max(d, spent / 0.85);
    const double stageFraction = std::min(0.98, std::max(sampledFraction, spent / d));
    // The rest of the current stage is the starting value of the sum: half of 60 s left plus 10 s
    // of later stages gives 40 s.
    return std::accumulate(durations.begin() + int(stage) + 1, durations.end(), (1 - stageFraction) * d);
}

std::int64_t ExportProgressEstimate::directorySize(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return 0;
    std::int64_t total = 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        // A failed step ends the walk with the total so far, while an error on a single item below
        // skips just that item.
        if (ec)
            break;
        std::error_code itemError;
        if (!it->is_regular_file(itemError) || itemError)
            continue;
        const std::uintmax_t size = it->file_size(itemError);
        if (!itemError)
            total += std::int64_t(size);
    }
    return total;
}

} // namespace glyphory
