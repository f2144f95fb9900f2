#pragma once
// Stage timings of the rendering path, for finding where a slow render spends its time.
// Off unless the environment variable GLYPHORY_PROFILE is exactly "1" (read once per process);
// when off, every call is one test of a flag: no clock read, no lock, no allocation.
//
// There is one table for the whole process: renders running side by side add into it, and the
// first render to end prints and empties everything gathered so far. All functions may be
// called from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace glyphory {

// The table itself, usable on its own (the process-wide profile owns one).
class StageTimings {
public:
    struct Entry {
        double seconds = 0;
        int64_t calls = 0;
        bool operator==(const Entry&) const = default;
    };

    void add(std::string_view stage, double seconds);
    // Takes everything gathered so far, leaving the table empty; sorted by stage name in byte order.
    std::map<std::string, Entry> take();

    // "GLYPHORY_PROFILE <stage>: <seconds, 3 decimals> s / <calls> calls\n"
    static std::string formatLine(const std::string& stage, const Entry& entry);

private:
    std::mutex m_lock;
    std::map<std::string, Entry, std::less<>> m_timings; // guarded by m_lock
};

class RenderProfile {
public:
    // True when GLYPHORY_PROFILE is "1"; decided once, on first use.
    static bool enabled();
    // The rule behind enabled(), for a given value of the variable (null: unset).
    static bool switchFromEnvironment(const char* value);

    // Seconds of a monotonic clock. Callers read it for a start time only when enabled(),
    // and keep 0 otherwise.
    static double now();

    // Adds (now − start) to a stage; the clock is read before the lock is taken.
    static void record(std::string_view stage, double start);
    // Adds a duration the caller measured itself.
    static void add(std::string_view stage, double seconds);
    // Prints one line per stage to standard error in stage-name order and empties the table;
    // while a caller keeps the table (a bench printing its own split), prints nothing.
    static void report();
    // Makes report() leave the table to the caller, who empties it with take().
    static void keepForCaller(bool keep);
    static std::map<std::string, StageTimings::Entry> take();
    // Processor seconds of the calling thread so far (for laps that must not count waiting).
    static double threadCpu();

private:
    static StageTimings& table();
};

// Records the time from its making to its end under `stage` when the profile is on; reads no
// clock when it is off.
class ProfileLap {
public:
    explicit ProfileLap(const char* stage)
        : m_stage(stage)
        , m_start(RenderProfile::enabled() ? RenderProfile::now() : 0)
    { }
    ProfileLap(const ProfileLap&) = delete;
    ProfileLap& operator=(const ProfileLap&) = delete;
    ~ProfileLap()
    {
        if (RenderProfile::enabled())
            RenderProfile::record(m_stage, m_start);
    }

private:
    const char* m_stage;
    double m_start;
};

} // namespace glyphory
