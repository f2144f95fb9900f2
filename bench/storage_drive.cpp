// The drive test per call, as the upload worker runs it for every chunk: the settings read, the
// folder's path resolved, /proc/self/mountinfo read and parsed afresh (nothing is cached), the
// recorded anchor compared. The anchor is util-linux's `findmnt -T PATH` on the same folder in
// this same run, timed without its start-up: each round times `findmnt -T PATH` and
// `findmnt --version` (start-up, no table read) and takes the difference of their medians.
// Rounds alternate ours and the anchor, A B A B, seven pairs. Goal: at most 20 µs per call
// (50,000 calls a second).
// The kernel names the mount of a path directly where it can (statmount); the table-text
// figures show the cost where it cannot.

#include "core/storage/MacStoragePaths.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace glyphory;

namespace {

struct Setup {
    bench::WorkFolder work { "storage-drive-bench" };
    std::filesystem::path folder = work.path() / "Lessons";
    Defaults defaults { work.path() / "settings.ini" };
    Setup()
    {
        std::filesystem::create_directories(folder);
        defaults.setMacLessonsFolder(folder.string());
        // With an anchor recorded, every call also compares the drive's identity.
        MacStoragePaths::rememberFolder(folder, defaults, MountTable::system());
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_IsDriveConnected(benchmark::State& state)
{
    auto& s = setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            MacStoragePaths::isDriveConnected(s.folder, s.defaults, MountTable::system()));
}
BENCHMARK(BM_IsDriveConnected);

// The same without the settings read: resolution, mount table and identity only.
void BM_IsDriveConnectedTableOnly(benchmark::State& state)
{
    auto& s = setup();
    const auto anchor = MacStoragePaths::anchorOf(s.folder, MountTable::system());
    for (auto _ : state)
        benchmark::DoNotOptimize(MacStoragePaths::isDriveConnected(resolvedFolderPath(s.folder),
            MountTable::system(), anchor ? std::optional(anchor->drive) : std::nullopt));
}
BENCHMARK(BM_IsDriveConnectedTableOnly);

// Where the kernel cannot name the mount (before Linux 6.8/6.11): the table read and scanned.
void BM_MountOfFromTableText(benchmark::State& state)
{
    const auto resolved = resolvedFolderPath(setup().folder);
    for (auto _ : state)
        benchmark::DoNotOptimize(SystemMountTable::mountOfFromTable(resolved));
}
BENCHMARK(BM_MountOfFromTableText);

void BM_MountTableRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(MountTable::system().mounts().size());
}
BENCHMARK(BM_MountTableRead);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds per call of ours, over a batch.
double oursPerCall()
{
    auto& s = setup();
    constexpr int calls = 4000;
    const auto start = std::chrono::steady_clock::now();
    int connected = 0;
    for (int i = 0; i < calls; ++i)
        connected += MacStoragePaths::isDriveConnected(s.folder, s.defaults, MountTable::system()) ? 1 : 0;
    benchmark::DoNotOptimize(connected);
    return bench::secondsSince(start) / calls;
}

// Seconds of findmnt's own lookup, start-up taken out (at least a microsecond, where it is lost
// in the noise of its start-up); negative when findmnt could not be run.
double anchorLookup()
{
    const std::string path = setup().folder.string();
    std::vector<double> lookup;
    std::vector<double> startUp;
    bool ok = true;
    for (int i = 0; i < 15; ++i) {
        auto start = std::chrono::steady_clock::now();
        ok = bench::runProgram({ "findmnt", "-T", path }, true) && ok;
        lookup.push_back(bench::secondsSince(start));
        start = std::chrono::steady_clock::now();
        ok = bench::runProgram({ "findmnt", "--version" }, true) && ok;
        startUp.push_back(bench::secondsSince(start));
    }
    return ok ? std::max(1e-6, median(lookup) - median(startUp)) : -1;
}

void BM_IsDriveConnected_vs_Findmnt(benchmark::State& state)
{
    bench::Comparison c { "isDriveConnected per call", "findmnt -T lookup, start-up taken off",
        bench::Ratio::cost };
    c.items = 1;
    c.itemsName = "calls";
    c.goalItemsPerSecond = 1 / 20e-6;
    bench::runPairs(state, c, oursPerCall, anchorLookup);
}
BENCHMARK(BM_IsDriveConnected_vs_Findmnt)->Apply([](auto* b) { bench::pairs(b, 7); });

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks(argc, argv);
}
