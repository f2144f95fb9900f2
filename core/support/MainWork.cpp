/*
 * Tracks which named sections are open and watches whether the main thread still handles events.
 * Entering a section appends it to one mutex-guarded register, and its Scope takes it out again.
 * The watchdog thread alternates between watchdogTick, which decides under the lock, and acting on
 * the decision with the lock released. A ping is a queued call to answerPing on the application's
 * thread; as long as it stays unanswered, later ticks measure the wait and produce stall lines.
 */
#include "core/support/MainWork.h"

#include "core/support/Clock.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace glyphory::MainWork {

namespace {

Q_LOGGING_CATEGORY(mainWorkLog, "app.glyphory.studio.MainWork")

struct Section {
    std::uint64_t id;
    std::string name;
};

struct Register {
    std::mutex mutex;
    // Guarded by mutex:
    std::vector<Section> open;
    std::string lastEntered = "none";
    std::uint64_t nextId = 1;
    // Set while a ping is unanswered; empty means the next tick sends a new one.
    std::optional<double> pingSentAt;
    double lastStallReport = 0;
    std::function<void(const std::string&)> handler;
    bool enabled = true;
    bool watchdogStarted = false;
    // Not owned: setUptimeSource stores the caller's address here.
    const Clock* uptime = &Clock::system();
};

Register& reg()
{
    static Register r;
    return r;
}

void report(const std::string& line)
{
    qCCritical(mainWorkLog, "%s", line.c_str());
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(reg().mutex);
        // Copied under the lock and called without it, so a handler may itself call openSections
        // or lastEntered; the mutex is not recursive and would deadlock.
        handler = reg().handler;
    }
    if (handler)
        handler(line);
}

// The watchdog's thread, stopped and joined when the process ends.
class WatchdogThread {
public:
    ~WatchdogThread()
    {
        {
            std::lock_guard lock(m_mutex);
            // Set under the mutex so the change cannot fall between the thread's check of the flag
            // and its wait, which would lose the wake-up and delay the exit by a whole tick.
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void start()
    {
        m_thread = std::thread([this] { run(); });
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            // Released for the tick, so a slow handler does not keep m_mutex from the destructor;
            // the join still waits for that handler to return.
            lock.unlock();
            const TickDecision decision = watchdogTick(uptime());
            if (decision.stallLine)
                report(*decision.stallLine);
            if (decision.ping)
                if (QCoreApplication* app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(
                        app, [] { answerPing(); }, Qt::QueuedConnection);
            lock.lock();
            m_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_stopping; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false; // guarded by m_mutex
    std::thread m_thread;
};

} // namespace

Scope& Scope::operator=(Scope&& other) noexcept
{
    if (this != &other) {
        // The section held so far is closed before its id is overwritten; otherwise it would stay
        // in the register with no token left to remove it.
        leave(*this);
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

Scope::~Scope()
{
    leave(*this);
}

Scope enter(std::string_view name)
{
    Q_ASSERT(
        !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    std::lock_guard lock(reg().mutex);
    const std::uint64_t id = reg().nextId++;
    reg().open.push_back(Section { id, std::string(name) });
    reg().lastEntered = std::string(name);
    return Scope(id);
}

void leave(const Scope& scope)
{
    if (scope.id() == 0)
        return;
    std::lock_guard lock(reg().mutex);
    // Removal goes by id, not from the end, so sections may close in any order, two of the same
    // name stay distinct, and leaving twice finds nothing the second time.
    std::erase_if(reg().open, [id = scope.id()](const Section& s) { return s.id == id; });
}

std::vector<std::string> openSections()
{
    std::lock_guard lock(reg().mutex);
    std::vector<std::string> names;
    for (const auto& s : reg().open)
        names.push_back(s.name);
    return names;
}

std::string lastEntered()
{
    std::lock_guard lock(reg().mutex);
    return reg().lastEntered;
}

const Clock& setUptimeSource(const Clock& clock)
{
    std::lock_guard lock(reg().mutex);
    return *std::exchange(reg().uptime, &clock);
}

double uptime()
{
    const Clock* clock = nullptr;
    {
        std::lock_guard lock(reg().mutex);
        clock = reg().uptime;
    }
    return clock->uptime();
}

void reportDuration(std::string_view name, double startedAt, double now)
{
    // Whole milliseconds, truncated; the nudge keeps 0.051 s from reading as 50.999… ms.
    const double elapsed = std::floor((now - startedAt) * 1000.0 + 1e-6);
    // With truncation, 50.9 ms counts as 50 and is not logged, while 51 ms is.
    if (!std::isfinite(elapsed) || elapsed <= 50.0)
        return;
    // The cap keeps the conversion within the range of long long.
    const auto ms = static_cast<long long>(std::min(elapsed, 9.0e15));
    report("Main work " + std::string(name) + " " + std::to_string(ms) + " ms");
}

void startWatchdog(std::function<void(const std::string& line)> handler)
{
    {
        std::lock_guard lock(reg().mutex);
        if (reg().watchdogStarted)
            return;
        reg().watchdogStarted = true;
        reg().handler = std::move(handler);
    }
    // Constructed after the register was first used above, so at exit it is destroyed, and its
    // thread joined, while the register still exists.
    static WatchdogThread thread;
    thread.start();
}

void setWatchdogEnabled(bool enabled)
{
    std::lock_guard lock(reg().mutex);
    reg().enabled = enabled;
    // Forgets an outstanding ping, so time spent disabled is not counted as a stall after enabling
    // again.
    reg().pingSentAt.reset();
}

TickDecision watchdogTick(double now)
{
    std::lock_guard lock(reg().mutex);
    Register& r = reg();
    TickDecision decision;
    if (!r.enabled)
        return decision;
    if (!r.pingSentAt) {
        r.pingSentAt = now;
        decision.ping = true;
        return decision;
    }
    const double waited = now - *r.pingSentAt;
    // A lasting stall is reported about every 1.5 s, not on every tick. With a ping sent at 100.0,
    // the tick at 101.5 reports 1500 ms, the one at 101.75 stays silent, and the one at 103.0
    // reports 3000 ms.
    if (waited >= 1.5 && now - r.lastStallReport >= 1.5) {
        r.lastStallReport = now;
        const std::string innermost = r.open.empty() ? std::string("none") : r.open.back().name;
        decision.stallLine = "Main stalled since "
            + std::to_string(static_cast<long long>(std::trunc(waited * 1000.0))) + " ms; Main work "
            + innermost + "; last entered " + r.lastEntered;
    }
    return decision;
}

void answerPing()
{
    std::lock_guard lock(reg().mutex);
    reg().pingSentAt.reset();
}

} // namespace glyphory::MainWork
