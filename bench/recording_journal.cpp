// The recording journal against the floor of the disk it writes to, run in turn in the same run:
// - a change recorded with sync, per change, against `dd oflag=dsync` writing as many blocks of
//   the same size (one synced write each), its process start-up taken off;
// - changes recorded without sync, per second, against plain write(2) of the same lines from
//   this process. Both sides end with one fdatasync so that neither leaves its work in the cache.

#include "core/recording/RecordingJournal.h"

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
    pts.reserve(12);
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

void BM_SyncedChange_vs_DdDsync(benchmark::State& state)
{
    auto& f = fixture();
    const fs::path target = f.folder / "dd-target";
    const std::vector<std::string> dd { "dd", "if=/dev/zero", "of=" + target.string(),
        "bs=" + std::to_string(f.lineBytes), "count=" + std::to_string(kBatch), "oflag=dsync,append",
        "conv=notrunc", "status=none" };
    bench::runPairs(state,
        { std::to_string(kBatch) + " changes recorded with sync (" + std::to_string(f.lineBytes)
                + "-byte lines)",
            "dd oflag=dsync writing as many blocks of that size, less its start-up", bench::Ratio::cost },
        bench::timed([&] {
            for (int i = 0; i < kBatch; ++i)
                f.journal->record(StrokeChange { strokeNumbered(f.next++) }, true);
            f.journal->synchronize().get();
        }),
        [&] {
            return bench::commandWorkSeconds(dd, { "dd", "if=/dev/null", "of=/dev/null", "status=none" });
        });
}

void BM_UnsyncedChanges_vs_PlainWrite(benchmark::State& state)
{
    auto& f = fixture();
    // Made before timing: the stroke values come from the application, not from the journal.
    std::vector<Stroke> strokes;
    std::vector<std::string> lines;
    for (int i = 0; i < kBatch * 10; ++i) {
        strokes.push_back(strokeNumbered(f.next + i));
        lines.push_back(json::encodeCompact(
                            RecordingJournalEntry { 1000u + i, StrokeChange { strokeNumbered(f.next + i) } })
            + "\n");
    }
    f.next += static_cast<std::uint32_t>(strokes.size());
    const fs::path target = f.folder / "write-target";
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    bench::runPairs(state,
        { std::to_string(strokes.size()) + " changes recorded without sync",
            "plain write(2) of the same lines from this process", bench::Ratio::cost },
        bench::timed([&] {
            for (const Stroke& s : strokes)
                f.journal->record(StrokeChange { s });
            f.journal->synchronize().get();
        }),
        bench::timed([&] {
            for (const std::string& l : lines)
                if (::write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
                    std::perror("write");
            ::fdatasync(fd);
        }));
    ::close(fd);
}

BENCHMARK(BM_SyncedChange_vs_DdDsync)->Apply([](auto* b) { bench::pairs(b, 10); });
BENCHMARK(BM_UnsyncedChanges_vs_PlainWrite)->Apply([](auto* b) { bench::pairs(b, 10); });

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks(argc, argv);
}
