#pragma once
// The clock and timers that timed work reads, so that a test of "after 10 s" moves time by hand
// instead of sleeping.
//
// uptime() (also now()) is monotonic seconds (never adjusted; what spacing and throttling
// measure); wallNow() is calendar time (what file dates are compared with). Any thread may read
// them.
//
// schedule() and sleep() run on the calling thread's event loop: the callback runs, and the
// sleeper resumes, on the thread that asked, and only while the handle (or the sleep) is alive.
// A handle is cancelled on the thread that made it.

#include "core/support/Date.h"

#include <QCoroTask>

#include <functional>
#include <utility>

namespace glyphory {

class Clock {
public:
    // A scheduled callback; cancelled by cancel() or when the handle goes. Move-only.
    class Scheduled {
    public:
        Scheduled() = default;
        explicit Scheduled(std::function<void()> cancel)
            : m_cancel(std::move(cancel))
        { }
        Scheduled(Scheduled&& other) noexcept
            : m_cancel(std::exchange(other.m_cancel, {}))
        { }
        Scheduled& operator=(Scheduled&& other) noexcept
        {
            if (this != &other) {
                cancel();
                m_cancel = std::exchange(other.m_cancel, {});
            }
            return *this;
        }
        Scheduled(const Scheduled&) = delete;
        Scheduled& operator=(const Scheduled&) = delete;
        ~Scheduled() { cancel(); }

        // Drops the callback unless it already ran; safe to call from within it.
        void cancel()
        {
            if (auto c = std::exchange(m_cancel, {}))
                c();
        }

    private:
        std::function<void()> m_cancel;
    };

    virtual ~Clock() = default;
    virtual double uptime() const = 0;
    double now() const { return uptime(); }
    virtual Date wallNow() const = 0;

    // Runs `callback` once, `after` seconds from now (at once on the next turn of the loop when
    // `after` is 0 or less).
    [[nodiscard]] virtual Scheduled schedule(double after, std::function<void()> callback) const = 0;

    // Runs `callback` every `period` seconds (> 0) from now until the handle is cancelled or
    // dropped; the handle may be cancelled from inside the callback. Each run is armed before the
    // previous one's callback runs, on the same terms as schedule() (so a hand-moved clock runs
    // every period that falls due inside one advance, in order). A cancel from a thread other
    // than the one running the callbacks does not wait for a run already under way.
    [[nodiscard]] Scheduled every(double period, std::function<void()> callback) const;

    // Completes once `seconds` have passed. A sleeper that is no longer wanted checks that for
    // itself when it wakes.
    QCoro::Task<void> sleep(double seconds) const;

    // The machine's clocks (the monotonic clock SessionClock reads, and Date::now) and Qt
    // timers; one instance for the run.
    static Clock& system();
};

} // namespace glyphory
