/*
 * Keeps smoothed speed and duration figures in the settings and hands them out with a fallback.
 * Recording checks the value and reads the clock on the caller's thread, then leaves the blending
 * and writing to a one-thread pool.
 */
#include "core/activity/ExportCalibration.h"

#include <cmath>

namespace glyphory {

namespace {
bool usable(double v)
{
    return std::isfinite(v) && v > 0;
}
} // namespace

ExportCalibration::ExportCalibration(Environment environment)
    : m_defaults(environment.defaults)
    , m_clock(environment.clock)
{
    m_queue.setMaxThreadCount(1);
    m_queue.setObjectName(QStringLiteral("studio.export.calibration"));
}

ExportCalibration::~ExportCalibration()
{
    // Queued steps hold `this`, so they must finish before the members go.
    m_queue.waitForDone();
}

double ExportCalibration::value(const std::string& suffix, double fallback) const
{
    const std::optional<double> stored = m_defaults.exportCalibration(suffix);
    return stored && usable(*stored) ? *stored : fallback;
}

void ExportCalibration::record(const std::string& suffix, double value)
{
    if (!usable(value))
        return;
    // The time is read here, so the clock is only ever called on the caller's thread.
    const double now = m_clock.uptime();
    m_queue.start([this, suffix, value, now] { store(suffix, value, now); });
}

void ExportCalibration::waitForWrites()
{
    m_queue.waitForDone();
}

double ExportCalibration::linkSpeed() const
{
    return value("link", 5'000'000);
}

void ExportCalibration::recordMacRenderSpeed(double framesPerSecond, int height)
{
    // Work grows with the pixel count: 10 frames per second at 2160 lines is stored as 40.
    const double scale = double(height) / 1080.0;
    record("mac.fps1080", framesPerSecond * scale * scale);
}

void ExportCalibration::store(const std::string& suffix, double value, double now)
{
    const auto last = m_lastWrite.find(suffix);
    // A value arriving too soon is dropped, not kept for later.
    if (last != m_lastWrite.end() && now - last->second < 10)
        return;
    const std::optional<double> old = m_defaults.exportCalibration(suffix);
    // The first value counts as its own base and is stored whole; later, 30 over a stored 20 gives
    // 22.
    const double base = old && usable(*old) ? *old : value;
    m_defaults.setExportCalibration(suffix, 0.2 * value + 0.8 * base);
    m_lastWrite[suffix] = now;
}

} // namespace glyphory
