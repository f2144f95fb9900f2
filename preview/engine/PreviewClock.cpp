/*
 * Provides periodic ticks in two ways: from a QTimer on the event loop, or from a table of due
 * times that advance works through. Destroying the returned timer ends its ticks, in the virtual
 * case by erasing its table entry.
 */
#include "preview/engine/PreviewClock.h"

#include <QTimer>

#include <cmath>
#include <limits>

namespace glyphory::preview {

namespace {

class QtTimer final : public PreviewTimer {
public:
    QtTimer(double interval, std::function<void()> tick)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        // Rounded to whole milliseconds, so 1/60 s becomes 17 ms.
        m_timer.setInterval(int(std::lround(interval * 1000)));
        QObject::connect(&m_timer, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<PreviewTimer> SystemPreviewClock::every(double interval, std::function<void()> tick)
{
    return std::make_unique<QtTimer>(interval, std::move(tick));
}

class VirtualPreviewClock::Timer final : public PreviewTimer {
public:
    Timer(VirtualPreviewClock& clock, std::uint64_t id)
        : m_clock(clock)
        , m_id(id)
    { }
    // Reaches into the clock, so the clock must outlive its timers.
    ~Timer() override { m_clock.m_entries.erase(m_id); }

private:
    VirtualPreviewClock& m_clock;
    std::uint64_t m_id;
};

std::unique_ptr<PreviewTimer> VirtualPreviewClock::every(double interval, std::function<void()> tick)
{
    const std::uint64_t id = m_nextID++;
    m_entries[id] = Entry { interval, m_now + interval, std::move(tick) };
    return std::make_unique<Timer>(*this, id);
}

void VirtualPreviewClock::advance(double seconds)
{
    const double end = m_now + std::max(0.0, seconds);
    for (;;) {
        // The earliest due tick (ties: the older timer first).
        std::uint64_t id = 0;
        double due = std::numeric_limits<double>::infinity();
        for (const auto& [key, entry] : m_entries)
            if (entry.due < due) {
                due = entry.due;
                id = key;
            }
        // Ids start at 1, so 0 means no timer is left. The tolerance absorbs rounding: three steps
        // of 0.1 add up to slightly more than 0.3, yet advance(0.3) must fire the third tick.
        if (id == 0 || due > end + 1e-9)
            break;
        m_now = std::max(m_now, due);
        Entry& entry = m_entries[id];
        // Moved on before the tick runs, since the entry may be gone afterwards.
        entry.due += entry.interval;
        const auto tick = entry.tick; // the tick may destroy its own timer
        tick();
    }
    m_now = end;
}

} // namespace glyphory::preview
