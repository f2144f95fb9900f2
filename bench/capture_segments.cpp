// The microphone's per-buffer work: SegmentWriter::append of one 4096-frame 48 kHz buffer
// (level, timeline, the file write, and its share of opening a segment every 118 buffers), in
// processor time, against the physical budget: the 85 ms the buffer lasts, of which the
// capture thread may spend at most 20 µs. The outside anchor is memcpy of the same bytes, so a
// slow machine shows as slow on both sides.

#include "bench/support/BenchSupport.h"

#include "studio/capture/SegmentWriter.h"

#include "core/support/Clock.h"
#include "core/support/Uuid.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace glyphory {
namespace {

constexpr std::size_t kFrames = 4096;
constexpr int kBuffers = 1180; // ten segments a run
constexpr double kBufferSeconds = kFrames / 48000.0;
constexpr double kBudgetSeconds = 20e-6;

std::vector<float> sine()
{
    std::vector<float> s(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i)
        s[i] = 0.25f * static_cast<float>(std::sin(2 * M_PI * 1000 * double(i) / 48000.0));
    return s;
}

double g_worst = 0;

void BM_SegmentAppend_vs_Memcpy(benchmark::State& state)
{
    const std::vector<float> buffer = sine();
    std::vector<float> copy(kFrames);
    bench::Comparison comparison { "SegmentWriter::append, " + std::to_string(kBuffers)
            + " buffers of 4096 frames",
        "memcpy of the same bytes", bench::Ratio::cost, 0 };
    comparison.items = kBuffers;
    comparison.itemsName = "buffers";
    comparison.goalItemsPerSecond = 1 / kBudgetSeconds;
    bench::runPairs(state, comparison, bench::cpuTimed([&] {
        bench::WorkFolder folder("capture-segments");
        SegmentWriter writer({ folder.path(), 48000, 1, 0, Uuid::random().toString() }, Clock::system(), {});
        for (int i = 0; i < kBuffers; ++i)
            writer.append(buffer.data(), kFrames, i * kBufferSeconds);
        writer.finish();
    }),
        bench::cpuTimed(
            [&] {
                for (int i = 0; i < kBuffers; ++i) {
                    std::memcpy(copy.data(), buffer.data(), kFrames * sizeof(float));
                    benchmark::DoNotOptimize(copy.data());
                }
            },
            100));
    const auto& last = bench::summaries().back();
    g_worst = std::max(g_worst, last.medianOurs() / kBuffers);
}

} // namespace
} // namespace glyphory

int main(int argc, char** argv)
{
    glyphory::bench::pairs(
        benchmark::RegisterBenchmark("BM_SegmentAppend_vs_Memcpy", glyphory::BM_SegmentAppend_vs_Memcpy));
    const int result = glyphory::bench::runBenchmarks(argc, argv);
    const double perBuffer = glyphory::g_worst;
    std::printf(
        "append: %.2f µs of processor time per 4096-frame buffer (median), %.5f%% of the %.1f ms it lasts; "
        "budget 20 µs: %s\n",
        perBuffer * 1e6, 100 * perBuffer / glyphory::kBufferSeconds, glyphory::kBufferSeconds * 1000,
        perBuffer <= glyphory::kBudgetSeconds ? "met" : "NOT met");
    return result;
}
