// AtomicOutputFile against dd: 256 MiB streamed into a new file beside the target, synced and
// renamed into place (the folder synced), against dd conv=fsync writing the same bytes straight
// to a file. The durable write should cost little more than the sync the bytes need anyway.

#include "bench/support/BenchSupport.h"
#include "core/support/AtomicFile.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBytes = std::size_t(256) << 20;
constexpr std::size_t kChunk = std::size_t(1) << 20;

struct Fixture {
    bench::WorkFolder folder { "glyphory-bench-atomic-write" };
    std::string bytes;
    fs::path ddSource = folder.path() / "dd-source";
    fs::path ddTarget = folder.path() / "dd-target";
    fs::path target = folder.path() / "target.bin";

    Fixture()
    {
        std::mt19937_64 random(7);
        bytes.resize(kBytes);
        for (std::size_t i = 0; i < kBytes; i += 8) {
            const auto v = random();
            bytes.replace(i, 8, reinterpret_cast<const char*>(&v), 8);
        }
        std::ofstream(ddSource, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
};

void BM_AtomicOutputFile256MiB_vs_DdConvFsync(benchmark::State& state)
{
    static Fixture f;
    const std::vector<std::string> dd { "dd", "if=" + f.ddSource.string(), "of=" + f.ddTarget.string(),
        "bs=1M", "conv=fsync", "status=none" };
    bench::runPairs(state,
        { "AtomicOutputFile, 256 MiB in 1 MiB writes",
            "dd bs=1M conv=fsync of the same bytes, less its start-up", bench::Ratio::cost, 1.1,
            double(kBytes) },
        bench::timed([&] {
            AtomicOutputFile out(f.target);
            for (std::size_t at = 0; at < kBytes; at += kChunk)
                out.write(std::string_view(f.bytes).substr(at, kChunk));
            out.commit();
        }),
        [&] {
            return bench::commandWorkSeconds(dd, { "dd", "if=/dev/null", "of=/dev/null", "status=none" });
        });
}

BENCHMARK(BM_AtomicOutputFile256MiB_vs_DdConvFsync)->Apply([](auto* b) { bench::pairs(b, 7); });

} // namespace
} // namespace glyphory

int main(int argc, char** argv)
{
    return glyphory::bench::runBenchmarks(argc, argv);
}
