// The recording journal against the floor of the disk it writes to, measured in the same run:
// - a change recorded with sync, per change, against `dd oflag=dsync` writing as many blocks of
//   the same size (one synced write each);
// - changes recorded without sync, per second, against plain write(2) of the same lines from
//   this process. Both sides end with one fdatasync so that neither leaves its work in the cache.

#include "core/lesson/RecordingJournal.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace glyphory;
namespace fs = std::filesystem;

constexpr int kBatch = 200; // changes per measured batch

Stroke strokeNumbered(std::uint32_t n)
{
    Uuid id;
    for (int i = 0; i < 4; ++i)
        id.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    id.bytes[6] = 0x40;
    id.bytes[8] = 0x80;
    std::vector<StrokePoint> pts;
    for (int i = 0; i < 12; ++i) // a short stroke, as most are while writing
        pts.push_back({ n + i / 240.0, 100.0 + i * 1.37, 250.0 + i * 0.91, 0.2 + i / 70.0, 1.1, 0.3 });
    return Stroke::make(id, Uuid {}, std::move(pts), ColourRole::pose,
        InkStyle { "pen", 3.5, 1, std::nullopt }, StrokeOrigin::iPadApp, false, PhotoPane {});
}

struct Fixture {
    bench::WorkFolder work { "glyphory-bench" };
    fs::path folder = work.path();
    ProjectBundle bundle { fs::path() };
    std::shared_ptr<RecordingJournal> journal;
    std::uint32_t next = 1;
    std::size_t lineBytes = 0;

    Fixture()
    {
        bundle = ProjectBundle::create(folder, "Bench");
        journal = RecordingJournal::create(
            bundle, [](const std::string& e) { std::fprintf(stderr, "%s\n", e.c_str()); });
        lineBytes = json::encodeCompact(RecordingJournalEntry { 1000, StrokeChange { strokeNumbered(1000) } })
                        .size()
            + 1;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

double g_syncedPerChange = 0;
double g_ddPerBlock = 0;
double g_unsyncedPerSecond = 0;
double g_writePerSecond = 0;

void BM_SyncedChange(benchmark::State& state)
{
    auto& f = fixture();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            f.journal->record(StrokeChange { strokeNumbered(f.next++) }, true);
        f.journal->synchronize().get();
        total += bench::secondsSince(start);
    }
    g_syncedPerChange = total / static_cast<double>(state.iterations() * kBatch);
    state.counters["per_change_us"] = g_syncedPerChange * 1e6;
}

void BM_DdDsync(benchmark::State& state)
{
    auto& f = fixture();
    const fs::path target = f.folder / "dd-target";
    std::vector<std::string> args { "dd", "if=/dev/zero", "of=" + target.string(),
        "bs=" + std::to_string(f.lineBytes), "count=" + std::to_string(kBatch), "oflag=dsync,append",
        "conv=notrunc", "status=none" };
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ran = bench::runProgram(args);
        total += bench::secondsSince(start);
        if (!ran) {
            state.SkipWithError("dd failed");
            return;
        }
    }
    g_ddPerBlock = total / static_cast<double>(state.iterations() * kBatch);
    state.counters["per_block_us"] = g_ddPerBlock * 1e6;
}

void BM_UnsyncedChanges(benchmark::State& state)
{
    auto& f = fixture();
    // Made before timing: the stroke values come from the application, not from the journal.
    std::vector<Stroke> strokes;
    for (int i = 0; i < kBatch * 10; ++i)
        strokes.push_back(strokeNumbered(f.next + i));
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const Stroke& s : strokes)
            f.journal->record(StrokeChange { s });
        f.journal->synchronize().get();
        total += bench::secondsSince(start);
    }
    f.next += static_cast<std::uint32_t>(strokes.size());
    g_unsyncedPerSecond = static_cast<double>(state.iterations() * strokes.size()) / total;
    state.counters["changes_per_s"] = g_unsyncedPerSecond;
}

void BM_PlainWrite(benchmark::State& state)
{
    auto& f = fixture();
    std::vector<std::string> lines;
    for (int i = 0; i < kBatch * 10; ++i)
        lines.push_back(json::encodeCompact(
                            RecordingJournalEntry { 1000u + i, StrokeChange { strokeNumbered(f.next + i) } })
            + "\n");
    const fs::path target = f.folder / "write-target";
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& l : lines)
            if (::write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
                state.SkipWithError("write failed");
        ::fdatasync(fd);
        total += bench::secondsSince(start);
    }
    ::close(fd);
    g_writePerSecond = static_cast<double>(state.iterations() * lines.size()) / total;
    state.counters["lines_per_s"] = g_writePerSecond;
}

BENCHMARK(BM_SyncedChange)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DdDsync)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_UnsyncedChanges)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double line = static_cast<double>(fixture().lineBytes);
    if (g_syncedPerChange > 0 && g_ddPerBlock > 0)
        std::printf(
            "\nsynced change (%.0f-byte line): %.1f us; dd oflag=dsync block of the same size: %.1f us; "
            "ratio %.2f\n",
            line, g_syncedPerChange * 1e6, g_ddPerBlock * 1e6, g_syncedPerChange / g_ddPerBlock);
    if (g_unsyncedPerSecond > 0 && g_writePerSecond > 0)
        std::printf("unsynced changes: %.0f /s; plain write(2) of the same lines: %.0f /s; ratio %.2f\n",
            g_unsyncedPerSecond, g_writePerSecond, g_writePerSecond / g_unsyncedPerSecond);
    return 0;
}
