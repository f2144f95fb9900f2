/*
 * Builds one text line for each activity row and prints it only when it differs from the last line
 * kept under that row's id, so the caller must pass the same map each time.
 */
#include "tools/glyphoryctl/ActivityLines.h"

#include <cmath>
#include <cstdio>

namespace glyphory::ctl {

namespace {

std::string stageWord(const ExportActivity::Stage& stage)
{
    // Indexed by the variant's position, so this order must follow the alternatives of
    // ExportActivity::Stage.
    static constexpr const char* words[]
        = { "receiving", "rendering", "sending", "paused", "done", "failed", "queued" };
    return words[stage.index()];
}

} // namespace

void sayActivityChanges(const ExportActivityCenter& activity, std::map<std::string, std::string>& shown)
{
    for (const auto& row : activity.activities()) {
        const double fraction
            = std::holds_alternative<ExportActivity::Done>(row.stage) ? 1.0 : row.stageFraction();
        char percent[16];
        // Rounds down first: 0.999 becomes 99, then "0.99", so 1.00 never shows early.
        std::snprintf(percent, sizeof percent, "%.2f", std::floor(fraction * 100) / 100);
        const std::string line
            = "activity id=" + row.id + " stage=" + stageWord(row.stage) + " fraction=" + percent;
        // A new id starts with an empty string, which matches no line, so its first state prints.
        auto& last = shown[row.id];
        if (last != line) {
            last = line;
            std::fputs((line + "\n").c_str(), stdout);
            std::fflush(stdout);
        }
    }
}

} // namespace glyphory::ctl
