#pragma once
// The command line's progress of a long render: "frame N of M · X frames/s · about Y s left",
// once a second at most (the first line as soon as a frame is written), the rate taken over the
// frames written since that first line, so the render's setup does not count as slow frames.
// The clock is the caller's, so a test can step it.

#include "core/support/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace glyphory {

class RenderProgressLine {
public:
    // `clock` must outlive the line.
    explicit RenderProgressLine(const Clock& clock);

    // The line to print for `written` of `total` frames, or none when the last line is less
    // than a second old or nothing is written yet.
    std::optional<std::string> update(int64_t written, int64_t total);

    static std::string format(int64_t written, int64_t total, double framesPerSecond);

private:
    const Clock& m_clock;
    std::optional<std::pair<double, int64_t>> m_first; // time and frames of the first line
    double m_lastLine = 0;
};

} // namespace glyphory
