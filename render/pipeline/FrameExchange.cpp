/*
 * Hands finished frames from parallel producers to one in-order taker, and counts the permits that
 * pace those producers. Results wait in a map under their frame index until take() removes them. A
 * gate serves its waiters by ticket, so two counters and the number of free permits describe it
 * fully. In both classes a change is made under the lock and waiters are woken after its release,
 * so a woken thread does not run straight into a held lock.
 */
#include "render/pipeline/FrameExchange.h"

namespace glyphory {

void AsyncGate::acquire()
{
    std::unique_lock lock(m_lock);
    // Permits exist only while nobody waits: signal() hands a permit to a waiter first.
    if (m_permits > 0) {
        --m_permits;
        return;
    }
    // Tickets keep the order of arrival: signal() serves the oldest ticket first.
    const uint64_t ticket = m_nextTicket++;
    // The first waiter on an empty gate holds ticket 0 and sleeps while m_servedTicket is 0; the
    // next signal() makes that 1, so ticket 0 passes and ticket 1 sleeps on.
    m_changed.wait(lock, [&] { return ticket < m_servedTicket; });
}

void AsyncGate::signal()
{
    {
        std::lock_guard lock(m_lock);
        if (m_servedTicket < m_nextTicket) {
            ++m_servedTicket; // the permit passes straight to the oldest waiter
        } else {
            ++m_permits;
            return;
        }
    }
    // All waiters share one condition variable, so waking a single one could reach a later ticket,
    // which would sleep again while the served one never hears of its permit.
    m_changed.notify_all();
}

int64_t AsyncGate::permits() const
{
    std::lock_guard lock(m_lock);
    return m_permits;
}

size_t AsyncGate::waiterCount() const
{
    std::lock_guard lock(m_lock);
    return size_t(m_nextTicket - m_servedTicket);
}

namespace {
std::vector<std::unique_ptr<AsyncGate>> makeGates(int64_t count, int64_t depth)
{
    std::vector<std::unique_ptr<AsyncGate>> gates;
    for (int64_t k = 0; k < count; ++k)
        gates.push_back(std::make_unique<AsyncGate>(depth));
    return gates;
}
} // namespace

FrameExchange::FrameExchange(int64_t gateCount, int64_t depth)
    : m_gates(makeGates(gateCount, depth))
{ }

std::optional<FrameResult> FrameExchange::take(int64_t frame)
{
    std::unique_lock lock(m_lock);
    m_waiting = frame;
    m_changed.wait(lock, [&] { return m_results.count(frame) || m_failure || m_cancelled; });
    m_waiting.reset();
    // A result delivered before a failure or a cancellation is still handed out.
    if (auto it = m_results.find(frame); it != m_results.end()) {
        FrameResult result = std::move(it->second);
        m_results.erase(it);
        return result;
    }
    return std::nullopt;
}

void FrameExchange::deliver(FrameResult result, int64_t frame)
{
    bool awaited = false;
    {
        std::lock_guard lock(m_lock);
        m_results[frame] = std::move(result);
        // Compared under the lock: a taker that has not set m_waiting yet will find the stored
        // result itself, so skipping the wake-up loses nothing.
        awaited = m_waiting == frame;
    }
    if (awaited)
        m_changed.notify_all();
}

void FrameExchange::fail(std::exception_ptr error)
{
    {
        std::lock_guard lock(m_lock);
        if (!m_failure)
            m_failure = error;
    }
    m_changed.notify_all();
}

void FrameExchange::cancel()
{
    {
        std::lock_guard lock(m_lock);
        m_cancelled = true;
    }
    m_changed.notify_all();
}

void FrameExchange::releasePermits(int64_t count)
{
    for (const auto& gate : m_gates)
        for (int64_t c = 0; c < count; ++c)
            gate->signal();
}

std::exception_ptr FrameExchange::failure() const
{
    std::lock_guard lock(m_lock);
    return m_failure;
}

bool FrameExchange::isCancelled() const
{
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

size_t FrameExchange::storedCount() const
{
    std::lock_guard lock(m_lock);
    return m_results.size();
}

} // namespace glyphory
