// One progress report of the session's video render while 8 renderer threads report at once:
// each stores its fraction into the render's one progress slot (the main thread's pump takes it
// four times a second). A physical budget, since no outside tool does this job: 100 ns a report.
// Each round starts the 8 threads together on a latch, every thread times its own 200 000
// reports with the steady clock, and the round is charged the slowest thread's mean; rounds
// alternate ours and the budget, five pairs or more, and the summary prints the min and median
// ratio. A mutex-guarded slot (the plain lock the slot replaces) is measured alike for reference.

#include "bench/support/BenchSupport.h"
#include "studio/session/SessionExports.h"

#include <QCoreApplication>

#include <algorithm>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace glyphory {
namespace {

constexpr int kThreads = 8;
constexpr int kReports = 200000;
constexpr double budgetSeconds = 100e-9;

// The slowest thread's seconds per report, all threads reporting into `report` at once.
template<class Report> double perReport(Report report)
{
    std::latch start(kThreads + 1);
    std::vector<double> seconds(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            const auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < kReports; ++i)
                report(double(i) / kReports);
            seconds[t] = bench::secondsSince(begin) / kReports;
        });
    }
    start.arrive_and_wait();
    for (auto& thread : threads)
        thread.join();
    return *std::max_element(seconds.begin(), seconds.end());
}

void BM_RenderProgressReport(benchmark::State& state)
{
    RenderProgressSlot slot;
    bench::Comparison c { "one render progress report, 8 renderer threads at once", "a 100 ns budget",
        bench::Ratio::cost };
    c.goal = 1;
    bench::runPairs(
        state, c, [&] { return perReport([&](double f) { slot.put(f); }); }, [] { return budgetSeconds; });
    state.counters["left in slot"] = slot.take().value_or(-1);
}

void BM_MutexSlotReport(benchmark::State& state)
{
    std::mutex lock;
    std::optional<double> slot;
    bench::Comparison c { "the same reports into a mutex-guarded slot (reference)", "a 100 ns budget",
        bench::Ratio::cost };
    bench::runPairs(
        state, c,
        [&] {
            return perReport([&](double f) {
                const std::lock_guard held(lock);
                slot = f;
            });
        },
        [] { return budgetSeconds; });
}

BENCHMARK(BM_RenderProgressReport)->Apply([](auto* b) { bench::pairs(b, 7); });
BENCHMARK(BM_MutexSlotReport)->Apply([](auto* b) { bench::pairs(b, 5); });

} // namespace
} // namespace glyphory

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return glyphory::bench::runBenchmarks(argc, argv);
}
