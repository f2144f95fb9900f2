/*
 * Keeps simulated time and a map of timers sorted by due time and scheduling number, so the first
 * entry is the next to run. Scheduling adds an entry and returns a handle that erases it by key;
 * advance takes entries off the front until none is due by its target. The time and the timers
 * have separate mutexes.
 */
#include "core/support/ManualClock.h"

#include <algorithm>

namespace glyphory {

ManualClock::ManualClock(double uptime, Date wall)
    : m_uptime(uptime)
    , m_wall(wall)
{ }

ManualClock::~ManualClock() = default;

double ManualClock::uptime() const
{
    std::lock_guard lock(m_mutex);
    return m_uptime;
}

Date ManualClock::wallNow() const
{
    std::lock_guard lock(m_mutex);
    return m_wall;
}

Clock::Scheduled ManualClock::schedule(double after, std::function<void()> callback) const
{
    // A negative delay counts as zero. The time is read before the timers' lock is taken, so the
    // two locks are not nested here; advance nests them, timers first.
    const double at = uptime() + std::max(after, 0.0);
    std::lock_guard lock(m_timers->lock);
    const Key key { at, m_timers->next++ };
    m_timers->due.emplace(key, std::move(callback));
    return Scheduled([timers = std::weak_ptr<Timers>(m_timers), key] {
        if (const auto t = timers.lock()) {
            std::function<void()> dropped; // destroyed after the lock is let go
            std::lock_guard lock(t->lock);
            if (const auto it = t->due.find(key); it != t->due.end()) {
                dropped = std::move(it->second);
                t->due.erase(it);
            }
        }
    });
}

void ManualClock::advance(double seconds)
{
    const double target = uptime() + std::max(seconds, 0.0);
    const std::shared_ptr<Timers> timers = m_timers;
    for (;;) {
        std::function<void()> callback;
        {
            std::lock_guard lock(timers->lock);
            // At uptime 1000 with timers due at 1002 and 1005, advance(3) has target 1003: the
            // first runs with the clock at 1002, the second stays pending, and the clock ends at
            // 1003.
            if (timers->due.empty() || timers->due.begin()->first.first > target)
                break;
            auto first = timers->due.begin();
            const double at = first->first.first;
            callback = std::move(first->second);
            timers->due.erase(first);
            std::lock_guard time(m_mutex);
            // The wall clock moves by the same step, so this must come before m_uptime is
            // overwritten.
            m_wall.secondsSinceReferenceDate += at - m_uptime;
            m_uptime = at;
        }
        callback();
    }
    std::lock_guard lock(m_mutex);
    m_wall.secondsSinceReferenceDate += target - m_uptime;
    m_uptime = target;
}

void ManualClock::setWallNow(Date date)
{
    std::lock_guard lock(m_mutex);
    m_wall = date;
}

std::size_t ManualClock::pendingTimers() const
{
    std::lock_guard lock(m_timers->lock);
    return m_timers->due.size();
}

std::optional<double> ManualClock::nextDue() const
{
    std::lock_guard lock(m_timers->lock);
    if (m_timers->due.empty())
        return std::nullopt;
    return m_timers->due.begin()->first.first;
}

} // namespace glyphory
