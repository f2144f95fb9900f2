/*
 * Implements the export timers with the system clock's uptime and Qt timers.
 */
#include "core/exportjob/ExportTimers.h"

#include <QCoroTimer>

#include <chrono>
#include <cmath>

namespace glyphory {

namespace {

class SystemExportTimers final : public ExportTimers {
public:
    double now() const override { return Clock::system().uptime(); }
    QCoro::Task<void> sleep(double seconds) override
    {
        // Rounds up to whole milliseconds, so 0.0004 s asks for 1 ms and not 0; a negative value
        // becomes 0.
        const auto ms
            = std::chrono::milliseconds(static_cast<long long>(std::ceil(std::max(seconds, 0.0) * 1000)));
        QCoro::Task<void> sleeping = QCoro::sleepFor(ms);
        co_await std::move(sleeping);
    }
};

} // namespace

ExportTimers& ExportTimers::system()
{
    static SystemExportTimers timers;
    return timers;
}

} // namespace glyphory
