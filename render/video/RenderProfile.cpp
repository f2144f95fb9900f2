/*
 * Gathers how long each render stage took and how often it ran, in one table shared by the whole
 * process. record() and add() test the switch first and then add to the table under its lock;
 * report() empties the table and writes what it held to standard error, unless keepForCaller() has
 * left that to the caller of take().
 */
#include "render/video/RenderProfile.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace glyphory {

void StageTimings::add(std::string_view stage, double seconds)
{
    std::lock_guard lock(m_lock);
    auto it = m_timings.find(stage);
    if (it == m_timings.end())
        it = m_timings.emplace(std::string(stage), Entry {}).first;
    it->second.seconds += seconds;
    it->second.calls += 1;
}

std::map<std::string, StageTimings::Entry> StageTimings::take()
{
    std::map<std::string, Entry, std::less<>> taken;
    {
        std::lock_guard lock(m_lock);
        // Swapping keeps the lock short: other threads can go on adding while the entries are
        // rebuilt below into the result, a map type with another comparator.
        taken.swap(m_timings);
    }
    return { std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()) };
}

std::string StageTimings::formatLine(const std::string& stage, const Entry& entry)
{
    // Only the numbers go through the fixed buffer; the stage name is joined as a string, so a
    // long name is not cut.
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, ": %.3f s / %" PRId64 " calls\n", entry.seconds, entry.calls);
    return "GLYPHORY_PROFILE " + stage + numbers;
}

bool RenderProfile::switchFromEnvironment(const char* value)
{
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool RenderProfile::enabled()
{
    // The static is initialised once, even when threads race here, so changing the variable later
    // has no effect.
    static const bool on = switchFromEnvironment(std::getenv("GLYPHORY_PROFILE"));
    return on;
}

double RenderProfile::now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

StageTimings& RenderProfile::table()
{
    // Never destroyed: renders on other threads may still add while the process exits.
    static StageTimings* const timings = new StageTimings;
    return *timings;
}

void RenderProfile::record(std::string_view stage, double start)
{
    if (!enabled())
        return;
    const double seconds = now() - start;
    table().add(stage, seconds);
}

void RenderProfile::add(std::string_view stage, double seconds)
{
    if (!enabled())
        return;
    table().add(stage, seconds);
}

namespace {
std::atomic<bool> keptForCaller { false };
} // namespace

void RenderProfile::keepForCaller(bool keep)
{
    keptForCaller = keep;
}

std::map<std::string, StageTimings::Entry> RenderProfile::take()
{
    return table().take();
}

double RenderProfile::threadCpu()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void RenderProfile::report()
{
    if (!enabled() || keptForCaller)
        return;
    for (const auto& [stage, entry] : table().take()) {
        const std::string line = StageTimings::formatLine(stage, entry);
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    }
}

} // namespace glyphory
