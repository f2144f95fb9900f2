#include "render/pipeline/ExportProgressWatchdog.h"

#include "render/pipeline/SerialQueue.h"
#include "render/video/RenderError.h"

#include <chrono>

namespace glyphory {

const char* const ExportProgressWatchdog::kStallMessage
    = "export stalled: no appended video frame for 60 seconds";

namespace {
// Set on the checking thread, whose abort actions may stop the watchdog themselves.
thread_local bool t_checking = false;
} // namespace

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ExportProgressWatchdog::ExportProgressWatchdog(Abort abort, PipelineClock clock, double tickSeconds)
    : m_abort(std::move(abort))
    , m_clock(std::move(clock))
    , m_lastProgress(m_clock())
{
    m_thread = std::thread([this, tickSeconds] {
        nameThisThread("render.watchdog");
        t_checking = true;
        loop(tickSeconds);
    });
}

ExportProgressWatchdog::~ExportProgressWatchdog()
{
    {
        std::lock_guard lock(m_lock);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ExportProgressWatchdog::loop(double tickSeconds)
{
    const auto period = std::chrono::duration<double>(tickSeconds);
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            if (m_changed.wait_for(lock, period, [this] { return m_ending || m_stopped; }))
                return;
        }
        tick();
    }
}

void ExportProgressWatchdog::stamp()
{
    const double now = m_clock();
    std::lock_guard lock(m_lock);
    m_lastProgress = now;
}

void ExportProgressWatchdog::setPipelineAbort(Abort abort)
{
    {
        std::lock_guard lock(m_lock);
        m_pipelineAbort = std::move(abort);
    }
    // A pipeline that clears its handler may go away right after: a handler already taken
    // out by a firing check must have finished by then.
    waitForFiring();
}

void ExportProgressWatchdog::waitForFiring()
{
    if (!t_checking)
        std::lock_guard firing(m_firing);
}

void ExportProgressWatchdog::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stopped = true;
        m_pipelineAbort = nullptr;
    }
    m_changed.notify_all();
    waitForFiring();
}

bool ExportProgressWatchdog::hasFired() const
{
    std::lock_guard lock(m_lock);
    return m_fired;
}

void ExportProgressWatchdog::tick()
{
    const double now = m_clock();
    std::lock_guard firing(m_firing);
    Abort pipelineAbort;
    {
        std::lock_guard lock(m_lock);
        if (m_stopped || now - m_lastProgress < kStallSeconds)
            return;
        m_stopped = true;
        m_fired = true;
        pipelineAbort = m_pipelineAbort;
    }
    const auto error = std::make_exception_ptr(RenderError::failed(kStallMessage));
    if (pipelineAbort)
        pipelineAbort(error);
    if (m_abort)
        m_abort(error);
}

} // namespace glyphory
