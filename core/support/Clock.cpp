#include "core/support/Clock.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <memory>
#include <mutex>

#include <time.h>

namespace glyphory {

namespace {

class SystemClock final : public Clock {
public:
    // CLOCK_MONOTONIC, the base SessionClock reads too.
    double uptime() const override
    {
        timespec t {};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    Date wallNow() const override { return Date::now(); }

    Scheduled schedule(double after, std::function<void()> callback) const override
    {
        // The timer lives as long as the handle. It is stopped and deleted later rather than at
        // once, so a callback that drops its own handle does not delete the timer under itself.
        std::shared_ptr<QTimer> timer(new QTimer, [](QTimer* t) {
            t->stop();
            t->deleteLater();
        });
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(callback));
        const double ms = std::ceil(std::clamp(after, 0.0, 86'400.0) * 1000);
        timer->start(static_cast<int>(ms));
        return Scheduled([timer = std::move(timer)]() mutable { timer.reset(); });
    }
};

struct SleepAwaiter {
    const Clock& clock;
    double seconds;
    Clock::Scheduled wake;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        wake = clock.schedule(seconds, [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept { }
};

// The state of one repeating schedule, shared by its handle and (weakly) by its armed timer.
struct Repeat {
    Repeat(const Clock& clock, double period, std::function<void()> callback)
        : clock(clock)
        , period(period)
        , callback(std::move(callback))
    { }

    const Clock& clock;
    const double period;
    const std::function<void()> callback;
    std::mutex lock; // guards the fields below
    bool cancelled = false;
    Clock::Scheduled next;

    static void arm(const std::shared_ptr<Repeat>& self)
    {
        self->next = self->clock.schedule(self->period, [weak = std::weak_ptr<Repeat>(self)] {
            const std::shared_ptr<Repeat> held = weak.lock(); // keeps the callback alive while it runs
            if (!held)
                return;
            {
                std::lock_guard lock(held->lock);
                if (held->cancelled)
                    return;
                arm(held); // replaces the handle of the timer running now, which cancels nothing
            }
            held->callback();
        });
    }
};

} // namespace

Clock::Scheduled Clock::every(double period, std::function<void()> callback) const
{
    auto repeat = std::make_shared<Repeat>(*this, period, std::move(callback));
    {
        std::lock_guard lock(repeat->lock);
        Repeat::arm(repeat);
    }
    return Scheduled([repeat] {
        Scheduled next;
        {
            std::lock_guard lock(repeat->lock);
            repeat->cancelled = true;
            next = std::move(repeat->next);
        }
        next.cancel(); // outside the lock: a clock may drop the timer's callback here
    });
}

QCoro::Task<void> Clock::sleep(double seconds) const
{
    co_await SleepAwaiter { *this, seconds, {} };
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace glyphory
