#include "render/pipeline/ExportProgressWatchdog.h"

#include "render/pipeline/SerialQueue.h"
#include "render/video/RenderError.h"

#include <latch>

namespace glyphory {

const char* const ExportProgressWatchdog::kStallMessage
    = "export stalled: no appended video frame for 60 seconds";

namespace {

// Runs `body` on the new thread with `exec` as its way into the thread's event loop.
class LoopThread final : public QThread {
public:
    explicit LoopThread(std::function<void(const std::function<void()>& exec)> body)
        : m_body(std::move(body))
    { }

private:
    void run() override
    {
        m_body([this] { exec(); });
    }
    const std::function<void(const std::function<void()>&)> m_body;
};

} // namespace

ExportProgressWatchdog::ExportProgressWatchdog(Abort abort, const Clock& clock, double tickSeconds)
    : m_abort(std::move(abort))
    , m_clock(clock)
    , m_tickSeconds(tickSeconds)
    , m_lastProgress(clock.uptime())
{
    // The first check is scheduled before the constructor returns, so a hand-moved clock
    // finds it due at once.
    std::latch scheduled(1);
    m_thread = std::make_unique<LoopThread>([this, &scheduled](const std::function<void()>& exec) {
        nameThisThread("render.watchdog");
        Clock::Scheduled checks = m_clock.every(m_tickSeconds, [this] { check(); });
        scheduled.count_down();
        // A quit() asked before the loop starts makes it return at once.
        exec();
        checks.cancel();
    });
    m_thread->setObjectName("render.watchdog");
    m_thread->start();
    scheduled.wait();
}

ExportProgressWatchdog::~ExportProgressWatchdog()
{
    stop();
    m_thread->quit();
    m_thread->wait();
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
