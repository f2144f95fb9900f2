#pragma once
// A process-wide register of named sections of main-thread work, with a timed variant that
// logs work above 50 ms and a stall watchdog (off unless something starts it; nothing in the
// application does).
//
// Threads: `enter` and `scoped` run on the main thread (asserted in debug builds); `leave`, a
// Scope's destruction and everything else may run on any thread. One mutex guards the
// register; it is held only for a list append or removal and is never held while a handler,
// the log or the work runs. Lines go to category "app.glyphory.studio.MainWork" at error
// level, then to the watchdog's handler when one is installed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphory {
class Clock;
}

namespace glyphory::MainWork {

// The token of an entered section; destroying it leaves the section (as `leave` does, so
// leaving first and destroying afterwards removes the section once).
class Scope {
public:
    Scope() = default;
    explicit Scope(std::uint64_t id)
        : m_id(id)
    { }
    Scope(Scope&& other) noexcept
        : m_id(other.m_id)
    {
        other.m_id = 0;
    }
    Scope& operator=(Scope&& other) noexcept;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

    std::uint64_t id() const { return m_id; }

private:
    std::uint64_t m_id = 0; // 0: no section
};

[[nodiscard]] Scope enter(std::string_view name);
void leave(const Scope& scope);

// Names of the open sections, oldest first, and the name of the last section entered
// ("none" before any): what a stall line reports.
std::vector<std::string> openSections();
std::string lastEntered();

// The clock whose uptime the timings and the watchdog read (Clock::system() unless replaced);
// returns the previous one. `clock` must stay alive while it is set.
const Clock& setUptimeSource(const Clock& clock);

// Logs "Main work <name> <ms> ms" when work that began at `startedAt` took more than 50
// whole milliseconds by `now`.
void reportDuration(std::string_view name, double startedAt, double now);
double uptime();

// Runs `work` inside a section named `name` and reports its duration; the work's result, or
// its exception, reaches the caller unchanged after the section is closed.
template<typename F> decltype(auto) scoped(std::string_view name, F&& work)
{
    struct Timing {
        std::string_view name;
        double startedAt;
        Scope scope;
        ~Timing()
        {
            const double now = uptime();
            scope = Scope();
            try {
                reportDuration(name, startedAt, now);
            } catch (...) {
                // A failing handler must not turn the work's own result or error into a crash.
            }
        }
    } timing { name, uptime(), enter(name) };
    return std::forward<F>(work)();
}

// The stall watchdog: a thread of its own ticks every 250 ms; the first call starts it with its
// handler, later calls change nothing.
void startWatchdog(std::function<void(const std::string& line)> handler);
void setWatchdogEnabled(bool enabled);

// One tick's decision at `now`: whether to ping the main thread, and the stall line to report.
// The watchdog thread calls it; the main thread answers a ping with `answerPing`.
struct TickDecision {
    bool ping = false;
    std::optional<std::string> stallLine;
};
TickDecision watchdogTick(double now);
void answerPing();

} // namespace glyphory::MainWork
