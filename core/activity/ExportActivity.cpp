/*
 * Turns the stage of one row into the numbers and texts the row shows, and builds row ids. The
 * stage variant drives it: stageFraction reads the raw progress of the current stage, and
 * statusText prints that as a percentage. The bar uses fraction(), which works from
 * calibratedFraction instead, so bar and text can differ. The functions change no state, and the
 * number formatters give a fixed text for values that are not finite.
 */
#include "core/activity/ExportActivity.h"

#include <QDir>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glyphory {

namespace {
// Joins several lambdas into one callable for std::visit, which picks by stage type. A new stage
// without a matching lambda fails to compile.
template<class... F> struct Overloaded : F... {
    using F::operator()...;
};
template<class... F> Overloaded(F...) -> Overloaded<F...>;

std::string standardized(const std::string& path)
{
    // Cleans the text of the path only, so "/a//b/../c" and "/a/c" give one row id; symbolic links
    // are not resolved.
    return QDir::cleanPath(QString::fromStdString(path)).toStdString();
}
} // namespace

bool ExportActivity::isFinished(const Stage& s)
{
    return std::holds_alternative<Done>(s) || std::holds_alternative<Failed>(s);
}

double ExportActivity::stageFraction(const Stage& s)
{
    return std::visit(Overloaded {
                          [](const Receiving& r) { return r.fraction.value_or(0.0); },
                          [](const Rendering& r) { return r.fraction; },
                          [](const Sending& r) { return r.fraction; },
                          [](const Paused& r) { return r.fraction; },
                          [](const Done&) { return 1.0; },
                          [](const Failed&) { return 0.0; },
                          [](const Queued&) { return 0.0; },
                      },
        s);
}

double ExportActivity::fraction() const
{
    if (std::holds_alternative<Done>(stage))
        return 1;
    // The larger value keeps the bar from dropping on a pause: paused at 0.4 with a calibrated
    // 0.35, it stays at 0.4.
    if (const auto* p = std::get_if<Paused>(&stage))
        return std::max(p->fraction, calibratedFraction);
    return calibratedFraction;
}

std::string ExportActivity::statusText() const
{
    const std::string percent = percentText(stageFraction());
    return std::visit(
        Overloaded {
            [&](const Queued&) {
                return queueAhead <= 0 ? std::string("Queued")
                                       : "Queued (" + std::to_string(queueAhead) + " ahead)";
            },
            [&](const Receiving& r) {
                // Tested before the byte label, so a row without a fraction reads as waiting even
                // if a label is set.
                if (!r.fraction)
                    return std::string("Waiting for lesson…");
                return bytesLabel ? "Sending to Mac · " + *bytesLabel : "Receiving lesson " + percent;
            },
            [&](const Rendering&) {
                std::string text = "Rendering on Mac · " + percent;
                // A speed that is not finite has nothing worth showing.
                if (framesPerSecond && std::isfinite(*framesPerSecond))
                    text += " · " + std::to_string(std::llround(*framesPerSecond)) + " fps";
                if (eta)
                    text += " · " + remainingTimeText(eta) + " left";
                return text;
            },
            [&](const Sending&) { return "Receiving video · " + (bytesLabel ? *bytesLabel : percent); },
            [](const Paused&) { return std::string("Paused"); },
            [](const Done&) { return std::string("Saved ✓"); },
            [](const Failed& f) { return f.message; },
        },
        stage);
}

std::string ipadActivityID(const Uuid& lessonID)
{
    return "ipad:" + lessonID.toString();
}

std::string macActivityID(const std::string& bundlePath)
{
    // The prefix keeps this row apart from the session row of the same bundle path.
    return "mac:" + standardized(bundlePath);
}

std::string sessionActivityID(const std::string& bundlePath)
{
    return "session:" + standardized(bundlePath);
}

std::string percentText(double fraction)
{
    // Rounding down means 0.999 reads "99%" and "100%" appears only at 1 or above. The finite
    // check comes first because converting NaN to int is undefined.
    const double p = std::isfinite(fraction) ? std::floor(std::clamp(fraction, 0.0, 1.0) * 100) : 0;
    return std::to_string(int(p)) + "%";
}

std::string remainingTimeText(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds))
        return "estimating…";
    // Times beyond a year are as good as unknown; the bound keeps the integer in range.
    const long long s = std::llround(std::clamp(*seconds, -1e9, 1e9));
    // Seconds are already rounded here, so 59.6 becomes 60 and reads "1 min 0 s", never "60 s".
    if (s > 59)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    // Zero and negative times also read "1 s".
    return std::to_string(std::max(s, 1LL)) + " s";
}

std::string lessonDurationText(double seconds)
{
    // Drops the part of a second, so 125.9 gives "2:05". NaN, infinite and negative lengths become
    // 0, and the cap keeps the cast in range. Minutes are not split into hours: 3600 reads
    // "60:00".
    const long long s = std::isfinite(seconds) && seconds > 0 ? (long long)std::min(seconds, 1e12) : 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

} // namespace glyphory
