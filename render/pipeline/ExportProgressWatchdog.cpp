#include "render/pipeline/ExportProgressWatchdog.h"

#include "render/pipeline/SerialQueue.h"
#include "render/video/RenderError.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <latch>

namespace glyphory {

const char* const ExportProgressWatchdog::kStallMessage
    = "export stalled: no appended video frame for 60 seconds";

ExportProgressWatchdog::ExportProgressWatchdog(Abort abort, const Clock& clock, double tickSeconds)
    : m_abort(std::move(abort))
    , m_clock(clock)
    , m_tickSeconds(tickSeconds)
    , m_lastProgress(clock.uptime())
{
    // The first check is scheduled before the constructor returns, so a hand-moved clock
    // finds it due at once.
    std::latch scheduled(1);
    m_thread = std::thread([this, &scheduled] {
        nameThisThread("render.watchdog");
        QEventLoop loop; // gives the thread its event dispatcher
        Clock::Scheduled checks = m_clock.every(m_tickSeconds, [this] { check(); });
        m_dispatcher = QAbstractEventDispatcher::instance();
        scheduled.count_down();
        // A wake-up that came before the wait ends the next wait at once.
        while (!m_quit.load())
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        checks.cancel();
        // The system clock deletes its timer later: here, on the timer's thread.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    scheduled.wait();
}

ExportProgressWatchdog::~ExportProgressWatchdog()
{
    stop();
    m_quit = true;
    m_dispatcher.load()->wakeUp();
    m_thread.join();
}

void ExportProgressWatchdog::stamp()
{
    const double now = m_clock.uptime();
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
    if (m_checkingThread.load() != std::this_thread::get_id())
        std::lock_guard firing(m_firing);
}

void ExportProgressWatchdog::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stopped = true;
        m_pipelineAbort = nullptr;
    }
    waitForFiring();
}

bool ExportProgressWatchdog::hasFired() const
{
    std::lock_guard lock(m_lock);
    return m_fired;
}

void ExportProgressWatchdog::check()
{
    const double now = m_clock.uptime();
    std::lock_guard firing(m_firing);
    Abort pipelineAbort;
    {
        std::lock_guard lock(m_lock);
        // A stopped watchdog's checks go on as no-ops until it is destroyed: its timer may
        // only be dropped on its own thread.
        if (m_stopped || now - m_lastProgress < kStallSeconds)
            return;
        m_stopped = true;
        m_fired = true;
        pipelineAbort = m_pipelineAbort;
    }
    // The abort actions may stop the watchdog themselves: they must not wait for this check.
    m_checkingThread = std::this_thread::get_id();
    const auto error = std::make_exception_ptr(RenderError::failed(kStallMessage));
    if (pipelineAbort)
        pipelineAbort(error);
    if (m_abort)
        m_abort(error);
    m_checkingThread = std::thread::id();
}

} // namespace glyphory
