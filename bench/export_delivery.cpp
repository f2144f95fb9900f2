// Delivering a rendered video to the tablet: the real video sender (videoChunk messages of
// 1 MiB, windowed, then videoComplete) over the in-process link twin, whose peer acknowledges
// every message at once, against reading the same file with dd into /dev/null. Both read the
// file from the page cache; what the sender adds is the chunk bodies (Base64 in JSON) and the
// link's bookkeeping.

#include "bench/ExportBenchDesk.h"
#include "bench/support/BenchSupport.h"

#include "core/support/StreamingAllocator.h"
#include "core/wire/LinkFileTransfer.h"
#include "core/wire/LoopbackLink.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <cstdio>
#include <cstdlib>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// 500 MB by default; GLYPHORY_BENCH_DELIVERY_MB sets another size.
std::int64_t videoBytes()
{
    if (const char* mb = std::getenv("GLYPHORY_BENCH_DELIVERY_MB"); mb && std::atoll(mb) > 0)
        return std::atoll(mb) * 1'000'000;
    return 500'000'000;
}

struct Fixture {
    bench::WorkFolder folder { "export-delivery" };
    fs::path video = folder.path() / "1080-bench.mp4";
    std::int64_t size = videoBytes();

    Fixture() { bench::writeMovieLikeFile(video, size); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Runs the task to its end on this thread's event loop.
bool finish(QCoro::Task<bool> task)
{
    return QCoro::waitFor(std::move(task));
}

void BM_DeliverVideo_vs_Dd(benchmark::State& state)
{
    auto& f = fixture();
    const Uuid lesson = Uuid::random();
    const std::vector<std::string> dd { "dd", "if=" + f.video.string(), "of=/dev/null", "bs=1M",
        "status=none" };
    bench::runPairs(
        state,
        { "video delivery over the link twin (" + std::to_string(f.size / 1'000'000) + " MB)",
            "dd bs=1M into /dev/null, less its start-up", bench::Ratio::speed, 0.5, double(f.size) },
        [&] {
            LoopbackLink link([] { return 0.0; });
            std::int64_t chunks = 0;
            link.onMessage = [&](const LinkMessage& m) {
                chunks += m.type == MessageType::videoChunk;
                link.acknowledge(m.seq);
            };
            const auto start = std::chrono::steady_clock::now();
            const bool delivered = finish(LinkFileTransfer::sendVideo(
                { f.video, lesson, 1080, 0 }, link, []() -> QCoro::Task<bool> { co_return true; },
                [](std::int64_t, std::int64_t) {}));
            const double seconds = bench::secondsSince(start);
            if (!delivered
                || chunks != (f.size + LinkFileTransfer::chunkSize - 1) / LinkFileTransfer::chunkSize) {
                std::fprintf(stderr, "the delivery did not complete\n");
                std::abort();
            }
            return seconds;
        },
        [&] {
            return bench::commandWorkSeconds(dd, { "dd", "if=/dev/null", "of=/dev/null", "status=none" });
        });
}
BENCHMARK(BM_DeliverVideo_vs_Dd)->Apply([](benchmark::internal::Benchmark* b) { bench::pairs(b); });

} // namespace
} // namespace glyphory

int main(int argc, char** argv)
{
    // As the host does (glyphoryctl's main), so the sender is measured as it runs there.
    glyphory::useHeapForChunkBuffers();
    QCoreApplication app(argc, argv);
    return glyphory::bench::runBenchmarks(argc, argv);
}
