#pragma once
// Bounded waits on the Qt event loop for the preview tests, and a clock whose ticks the test
// fires by hand at any time it chooses.

#include "preview/engine/PreviewClock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <map>

namespace glyphory::test {

// Turns the event loop until `done` holds or `seconds` pass; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, double seconds = 60)
{
    for (int i = 0; i < int(seconds * 200) && !done(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// Lets queued work (single shots, seek answers) run.
inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class HandClock final : public preview::PreviewClock {
public:
    double now() const override { return m_now; }
    std::unique_ptr<preview::PreviewTimer> every(double, std::function<void()> tick) override
    {
        const int id = m_next++;
        m_ticks[id] = std::move(tick);
        return std::make_unique<Timer>(*this, id);
    }
    // Moves to `t` and fires every running tick once, late or early as the test likes.
    void tickAt(double t)
    {
        m_now = t;
        const auto ticks = m_ticks;
        for (const auto& [id, tick] : ticks)
            if (m_ticks.count(id))
                tick();
    }
    void set(double t) { m_now = t; }
    std::size_t running() const { return m_ticks.size(); }

private:
    struct Timer final : preview::PreviewTimer {
        Timer(HandClock& c, int i)
            : clock(c)
            , id(i)
        { }
        ~Timer() override { clock.m_ticks.erase(id); }
        HandClock& clock;
        int id;
    };
    double m_now = 1000;
    int m_next = 1;
    std::map<int, std::function<void()>> m_ticks;
};

} // namespace glyphory::test
