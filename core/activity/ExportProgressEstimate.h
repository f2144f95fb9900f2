#pragma once
// One export's smoothed overall progress. An export runs four stages (the lesson is sent to
// the renderer, the renderer prepares, renders frames, and the video is received); sparse
// stage reports feed per-stage duration guesses, and `tick` answers a fraction that moves
// toward the target at most 1.5 times faster than real time, never backwards and never past
// 0.995 on its own. Every accepted sample also teaches ExportCalibration.
//
// A plain value, changed on the main thread by its owner (the activity centre). Times are
// seconds of the owner's clock. The calibration it reads and teaches is not owned; it must
// outlive the estimate.

#include "core/activity/ExportCalibration.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace glyphory {

struct ExportProgressEstimate {
    enum class Stage { send = 0, preparing = 1, render = 2, receive = 3 };
    // Only 0 to 3 make a stage.
    static std::optional<Stage> stageFromInt(int value);

    std::array<double, 4> durations {}; // estimated seconds per stage, by stage value
    double completed = 0; // seconds of the stages before the current one
    Stage stage = Stage::send;
    double began = 0; // when the current stage began
    double sampledAt = 0; // when the last accepted sample was taken
    double sampledFraction = 0; // the current stage's fraction at that sample
    double lastTick = 0;
    double displayed = 0; // 0 … 0.995
    std::string device; // "mac" or "ipad"
    double pixelScale = 1; // (output height / 1080)²
    double frames = 1; // at least 1
    std::optional<double> suspendedAt;
    ExportCalibration* calibration = nullptr;

    ExportProgressEstimate(std::int64_t frames, std::int64_t outputHeight, bool onMac, std::int64_t sendBytes,
        bool receivesOutput, double duration, double now, ExportCalibration& calibration);

    void setFrames(std::int64_t frames);
    void setOutput(std::int64_t frames, std::int64_t height, bool receivesOutput, double duration);
    void setSuspended(bool suspended, double now);
    void update(Stage stage, double fraction, std::optional<std::int64_t> bytes, double now);
    // The fraction to show, 0 … 0.995.
    double tick(double now);
    // Seconds left of the whole export at `now`: the rest of the current stage and every later
    // stage, read as `tick` reads them. Leaves the estimate as it is.
    double secondsLeft(double now) const;

    // Total bytes of the regular files anywhere below `folder`; unreadable items are skipped,
    // 0 when the folder cannot be listed.
    static std::int64_t directorySize(const std::filesystem::path& folder);

private:
    static double scaleFor(std::int64_t height);
    double receiveSeconds(double duration) const;
    double& durationOf(Stage s) { return durations[std::size_t(s)]; }
};

} // namespace glyphory
