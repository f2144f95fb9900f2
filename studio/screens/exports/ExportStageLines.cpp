/*
 * Works out from one activity row which steps are behind it, which one is current and what each
 * line says. shownStage() first looks behind a pause or failure, so the current line and its
 * fraction come from the stage before the stop, while row.stage itself still decides the failed,
 * paused and done wording. exportStageLines() combines both: lines before the current one are
 * complete, later ones wait, and only the current one can show running progress. No state is kept
 * between calls.
 */
#include "studio/screens/exports/ExportStageLines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glyphory {

namespace {

template<class T> bool is(const ExportActivity::Stage& s)
{
    return std::holds_alternative<T>(s);
}

int currentIndex(const ExportActivity::Stage& s)
{
    if (is<ExportActivity::Receiving>(s))
        return 0;
    if (is<ExportActivity::Sending>(s) || is<ExportActivity::Done>(s))
        return 2;
    return 1;
}

double currentFraction(const ExportActivity::Stage& s)
{
    // A transfer whose fraction is not known yet counts as 0, which leaves its bar empty.
    if (const auto* r = std::get_if<ExportActivity::Receiving>(&s))
        return r->fraction.value_or(0);
    if (const auto* r = std::get_if<ExportActivity::Rendering>(&s))
        return r->fraction;
    if (const auto* r = std::get_if<ExportActivity::Sending>(&s))
        return r->fraction;
    return is<ExportActivity::Done>(s) ? 1 : 0;
}

struct LineName {
    const char* title;
    const char* symbol;
};
// Indexed by the line's index, so the order has to match the numbers currentIndex() returns.
constexpr LineName kLines[] = {
    { "Sending to Mac", "go-up-symbolic" },
    { "Rendering on Mac", "emblem-system-symbolic" },
    { "Receiving video", "go-down-symbolic" },
};

} // namespace

ExportActivity::Stage shownStage(const ExportActivity& row)
{
    // Without a recorded stage the Queued fallback puts the stop on the render line, as
    // currentIndex() gives 1 for it.
    if (is<ExportActivity::Paused>(row.stage) || is<ExportActivity::Failed>(row.stage))
        return row.stageBeforeStop.value_or(ExportActivity::Queued {});
    return row.stage;
}

std::string renderProgressText(double fraction, std::optional<double> fps, std::optional<double> eta)
{
    // Clamping comes before the cast, since converting a double outside the integer's range is
    // undefined. Truncating keeps 0.999 at "99%", so 100% is not shown early.
    const double p = std::isfinite(fraction) ? std::trunc(std::clamp(fraction * 100, -1e9, 1e9)) : 0;
    std::string text = std::to_string(static_cast<long long>(p)) + "%";
    if (fps && std::isfinite(*fps) && *fps > 0)
        text += " · " + std::to_string(std::llround(std::min(*fps, 1e9))) + " fps";
    if (eta && std::isfinite(*eta) && *eta > 0) {
        // Minutes are rounded up: 125 seconds give 2.08 and read "3 min left", 20 seconds read "1
        // min left".
        const long long minutes = std::max(1LL, static_cast<long long>(std::ceil(std::min(*eta, 1e9) / 60)));
        text += " · " + std::to_string(minutes) + " min left";
    }
    return text;
}

std::string transferProgressText(std::int64_t bytes, std::int64_t total, std::optional<double> rate)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%.1f / %.1f MB", double(bytes) / 1e6, double(total) / 1e6);
    std::string text = buffer;
    if (rate) {
        // An absent rate drops this part altogether, while one that is not finite is shown as 0.0.
        std::snprintf(buffer, sizeof buffer, " · %.1f MB/s", std::isfinite(*rate) ? *rate / 1e6 : 0.0);
        text += buffer;
    }
    return text;
}

std::vector<ExportStageLine> exportStageLines(const ExportActivity& row)
{
    const ExportActivity::Stage shown = shownStage(row);
    const int current = currentIndex(shown);
    const double fraction = currentFraction(shown);
    const bool isWaiting = is<ExportActivity::Queued>(shown);
    const bool rowDone = is<ExportActivity::Done>(row.stage);

    std::vector<int> indices
        = row.source == ExportActivity::Source::iPad ? std::vector<int> { 0, 1, 2 } : std::vector<int> { 1 };
    std::vector<ExportStageLine> lines;
    for (int i : indices) {
        ExportStageLine line;
        line.index = i;
        line.title = kLines[i].title;
        // Done shares index 2 with Sending, so i < current alone would leave the last line of a
        // finished tablet export open; rowDone closes it.
        line.complete = rowDone || i < current;
        const bool isCurrent = i == current;
        line.waiting = i > current || (isCurrent && isWaiting);
        // A stopped line keeps the fraction of the stage before the stop, so an export paused at
        // 0.42 while rendering still shows its bar at 0.42.
        line.barFraction = line.complete ? 1 : (isCurrent && !line.waiting ? fraction : 0);
        // Not-a-number would pass through std::clamp unchanged and make the cast to int below
        // undefined, so it is replaced first.
        if (!std::isfinite(line.barFraction))
            line.barFraction = 0;
        line.barFraction = std::clamp(line.barFraction, 0.0, 1.0);
        line.symbol = line.complete ? "emblem-ok-symbolic" : kLines[i].symbol;

        const auto* failed = std::get_if<ExportActivity::Failed>(&row.stage);
        // The stops are tested before waiting and running: a row that failed while queued has
        // waiting set, yet its line must read as failed.
        if (isCurrent && failed) {
            line.status = ExportStageLine::Status::failed;
            line.statusText = failed->message;
        } else if (isCurrent && is<ExportActivity::Paused>(row.stage)) {
            line.status = ExportStageLine::Status::paused;
            line.statusText = "Paused";
        } else if (line.complete) {
            line.status = ExportStageLine::Status::done;
            line.statusText = "Done";
        } else if (line.waiting) {
            line.status = ExportStageLine::Status::waiting;
            line.statusText = "Waiting";
        } else {
            line.status = ExportStageLine::Status::running;
            line.statusText = i == 1
                ? renderProgressText(fraction, row.framesPerSecond, row.eta)
                : transferProgressText(row.transferBytes, row.transferTotal, row.transferRate);
        }
        // Truncated like the render text, so 0.426 gives 42.
        line.percent = static_cast<int>(std::trunc(line.barFraction * 100));
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace glyphory
