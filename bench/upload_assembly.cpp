// A source file the tablet uploads, put together from 1 MiB chunks into its spool and synced,
// against `dd bs=1M conv=fsync` writing as many bytes into the same folder, in the same run
// (wall time, start-up of dd taken out). Goal: at least 70 % of dd's speed.

#include "studio/session/PhotoUploads.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace glyphory;
namespace fs = std::filesystem;

namespace {

constexpr int kMiB = 256;

struct Fixture {
    bench::WorkFolder work { "glyphory-bench-upload" };
    std::vector<PhotoUploadPayload> chunks;

    Fixture()
    {
        const Uuid id = Uuid::random();
        for (int i = 0; i < kMiB; ++i)
            chunks.push_back({ id, "clip.mov", std::int64_t(i) << 20, std::int64_t(kMiB) << 20,
                Bytes(std::size_t(1) << 20, static_cast<std::uint8_t>(i)) });
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_UploadAssembly(benchmark::State& state)
{
    Fixture& f = fixture();
    const fs::path folder = f.work.path();
    const fs::path target = folder / "dd.bin";
    bool complete = true;
    std::optional<SpooledFile> kept; // removed outside the timed part, as dd's output is
    bench::runPairs(state,
        { "256 MiB upload assembled and synced", "dd bs=1M conv=fsync", bench::Ratio::speed, 0.7,
            double(kMiB) * (1 << 20) },
        bench::timed([&] {
            UploadAssembler assembler;
            for (const auto& c : f.chunks)
                if (auto file = assembler.take(c, [&] { return std::optional<fs::path>(folder); }))
                    kept = std::move(file);
            complete = kept && kept->size() == std::int64_t(kMiB) << 20 && complete;
        }),
        [&] {
            kept.reset();
            const double s = bench::commandWorkSeconds(
                { "dd", "if=/dev/zero", "of=" + target.string(), "bs=1M", "count=" + std::to_string(kMiB),
                    "conv=fsync", "status=none" },
                { "dd", "if=/dev/zero", "of=" + target.string(), "bs=1M", "count=0", "status=none" });
            fs::remove(target);
            return s;
        });
    if (!complete)
        state.SkipWithError("the upload did not complete");
}

BENCHMARK(BM_UploadAssembly)->Apply([](auto* b) { bench::pairs(b, 5); });

} // namespace

int main(int argc, char** argv)
{
    fixture();
    return bench::runBenchmarks(argc, argv);
}
