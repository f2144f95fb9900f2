// Delivering a rendered video to the tablet: the real video sender (videoChunk messages of
// 1 MiB, windowed, then videoComplete) through a real sealed link session over loopback to a
// pad that takes each message as it arrives and writes the video into its file (the pad's own
// receiver), against `dd bs=1M` copying the same file into a file beside it. Both read the video
// from the page cache and write into it; what the delivery adds is the chunk bodies (Base64 in
// JSON), sealing and opening, the link's framing and acknowledgements. The first delivered file
// is compared byte for byte with the video.

#include "bench/ExportBenchDesk.h"
#include "bench/ReceivingPad.h"
#include "bench/support/BenchSupport.h"

#include "core/support/StreamingAllocator.h"
#include "core/wire/LinkFileTransfer.h"
#include "testing/LoopbackLink.h"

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
    fs::path received = folder.path() / "received.mp4";
    fs::path copied = folder.path() / "dd.mp4";
    std::int64_t size = videoBytes();
    bench::ReceivingPad pad;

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
    const std::vector<std::string> dd { "dd", "if=" + f.video.string(), "of=" + f.copied.string(), "bs=1M",
        "status=none" };
    bool checked = false;
    bench::runPairs(
        state,
        { "video delivery through a sealed loopback session into the pad's file ("
                + std::to_string(f.size / 1'000'000) + " MB)",
            "dd bs=1M into a file, less its start-up", bench::Ratio::speed, 0.5, double(f.size) },
        [&] {
            f.pad.expect(f.received, lesson);
            LinkServices& link = f.pad.exportLink().services();
            const auto start = std::chrono::steady_clock::now();
            const bool delivered = finish(LinkFileTransfer::sendVideo(
                { f.video, lesson, 1080, 0, {} }, link, []() -> QCoro::Task<bool> { co_return true; },
                [](std::int64_t, std::int64_t) {}));
            // The sender ends once the completion is acknowledged, which the pad does as it takes it.
            bench::runUntil([&] { return f.pad.completed(); });
            const double seconds = bench::secondsSince(start);
            if (!delivered || f.pad.bytes() != f.size
                || (!checked && !bench::sameBytes(f.video, f.received))) {
                std::fprintf(stderr, "the delivery did not complete whole\n");
                std::abort();
            }
            checked = true;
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
