#pragma once
// Where one activity row stands in its journey, as the stage lines a row of the exports popover
// (and the lesson screen) shows: "Sending to Mac", "Rendering on Mac", "Receiving video" for a
// tablet's export, the render line alone for one started here. Pure functions of the row.

#include "core/activity/ExportActivity.h"

#include <string>
#include <vector>

namespace glyphory {

struct ExportStageLine {
    // How the status reads and is coloured.
    enum class Status { failed, paused, done, waiting, running };

    int index = 0; // 0 sending to this computer, 1 rendering, 2 receiving the video
    std::string title;
    std::string symbol; // a freedesktop symbolic icon name
    bool complete = false;
    bool waiting = false;
    double barFraction = 0; // clamped to 0…1
    Status status = Status::waiting;
    std::string statusText;
    int percent = 0; // what the line reads aloud ("42 percent")

    bool operator==(const ExportStageLine&) const = default;
};

// The stage the lines follow: the stage before the stop for a paused or failed row (queued when
// none), the row's stage otherwise.
ExportActivity::Stage shownStage(const ExportActivity& row);

// The lines of `row`, in index order.
std::vector<ExportStageLine> exportStageLines(const ExportActivity& row);

// The running render line's text: "42% · 24 fps · 3 min left".
std::string renderProgressText(
    double fraction, std::optional<double> framesPerSecond, std::optional<double> eta);
// A transfer line's text: "12.3 / 45.6 MB · 1.2 MB/s" (decimal megabytes).
std::string transferProgressText(std::int64_t bytes, std::int64_t total, std::optional<double> rate);

} // namespace glyphory
