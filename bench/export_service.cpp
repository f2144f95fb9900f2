// The tablet export service on the main thread, over a real sealed link session on loopback to
// a pad that writes the delivered video into its file (ReceivingPad):
//  - one progress report (`reportProgress`, "sending": the gate, status line, activity row,
//    throttled message) against memcpy of 1 MiB as a machine-speed anchor; goal < 0.2 ms a call;
//  - the cache-hit path of a 500 MB cached video, from the request to the tablet's
//    videoComplete and the job's end (storage checks, lesson lookup, media check, the real save
//    into the exports folder with its flush, the whole stream to the pad's file beside it; the
//    first delivered file is compared byte for byte with the cached video), against
//    `cp cache.mp4 exports/ && sync exports/anchor.mp4` (the copy alone made durable, not the
//    whole machine's dirty data) in the same run; goal within 1.3×.
//    GLYPHORY_BENCH_CACHE_HIT_MB sets another size.
// Pairs alternate project and anchor; min and median ratios are printed with the goal.

#include "bench/ExportServiceDesk.h"
#include "bench/ReceivingPad.h"
#include "core/lesson/ProjectBundle.h"
#include "core/support/StreamingAllocator.h"
#include "support/EventWait.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

using namespace glyphory;
namespace fs = std::filesystem;

namespace {

constexpr int kReports = 1000;

std::int64_t videoBytes()
{
    if (const char* mb = std::getenv("GLYPHORY_BENCH_CACHE_HIT_MB"); mb && std::atoll(mb) > 0)
        return std::atoll(mb) * 1'000'000;
    return 500'000'000;
}
const std::int64_t kVideoBytes = videoBytes();

struct Fixture : bench::ExportServiceDesk {
    Uuid cached = Uuid::random();
    Uuid waiting = Uuid::random();
    fs::path cache;
    fs::path received = work.path() / "received.mp4";
    bench::ReceivingPad pad;
    std::vector<char> from = std::vector<char>(1 << 20, 'x'), to = std::vector<char>(1 << 20);

    Fixture()
        : ExportServiceDesk("glyphory-bench-exportservice")
    {
        Project p;
        p.id = cached;
        p.duration = 60;
        p.title = "Cached";
        ProjectBundle::createExactly(lessons, "Cached").save(p, {}, {});
        cache = exports / cached.toString() / "720-cache.mp4";
        fs::create_directories(cache.parent_path());
        bench::writeMovieLikeFile(cache, kVideoBytes);

        MacExportService::Options options;
        // The real save (copy, flush, sidecar, rename), as the host runs it.
        auto& files = options.files;
        files = standardExportFileSteps();
        files.carriesLook = [](const MacExportRequestPayload&) { return false; };
        files.renderCachePath = [this](const fs::path&, const MacExportRequestPayload&) { return cache; };
        files.renderFingerprint = [](const fs::path&) { return std::string("look"); };
        files.renderCacheUsable = [](const fs::path& c, const std::string&) { return fs::exists(c); };
        serviceLink = &pad.exportLink();
        startService(std::move(options));
    }

    static MacExportRequestPayload request(const Uuid& id)
    {
        MacExportRequestPayload r;
        r.lessonID = id;
        r.outputHeight = 720;
        r.orientation = "auto";
        return r;
    }

    void spinUntil(const std::function<bool()>& done) { bench::waitForEvents(done); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void reportProgress(benchmark::State& state)
{
    Fixture& f = fixture();
    const bench::Comparison comparison { "one sending report", "memcpy of 1 MiB", bench::Ratio::cost, 0, 0, 0,
        true, double(kReports), "reports", 5000 };
    bench::runPairs(state, comparison, bench::timed([&] {
        for (int i = 0; i < kReports; ++i)
            f.service->reportProgress(
                f.waiting, "sending", std::nullopt, std::nullopt, double(i) / kReports, i, kReports);
    }),
        bench::timed([&] {
            for (int i = 0; i < kReports; ++i) {
                std::memcpy(f.to.data(), f.from.data(), f.from.size());
                benchmark::DoNotOptimize(f.to.data());
            }
        }));
}

void cacheHit(benchmark::State& state)
{
    Fixture& f = fixture();
    if (f.service->activeLessonID() == f.waiting) {
        f.service->cancel(f.waiting);
        f.spinUntil([&] { return !f.service->workerRunning(); });
    }
    const bench::Comparison comparison { "cache hit, request to videoComplete, "
            + std::to_string(kVideoBytes / 1'000'000) + " MB",
        "cp cache.mp4 exports/ && sync of that copy", bench::Ratio::cost, 1.3, double(kVideoBytes) };
    const std::string anchorCopy = (f.exports / "anchor.mp4").string();
    bool checked = false;
    bench::runPairs(state, comparison, bench::timed([&] {
        const int done = f.ended;
        f.pad.expect(f.received, f.cached);
        f.service->handle(Fixture::request(f.cached));
        f.spinUntil([&] { return f.ended > done && f.pad.completed(); });
        if (f.pad.bytes() != kVideoBytes || (!checked && !bench::sameBytes(f.cache, f.received))) {
            std::fprintf(stderr, "the delivery did not arrive whole\n");
            std::abort();
        }
        checked = true;
    }),
        [&] {
            return bench::commandWorkSeconds(
                { "sh", "-c",
                    "cp '" + f.cache.string() + "' '" + anchorCopy + "' && sync '" + anchorCopy + "'" },
                { "sh", "-c", "true" });
        });
}

} // namespace

int main(int argc, char** argv)
{
    // As the host does (glyphoryctl's main), so the stream is measured as it runs there.
    useHeapForChunkBuffers();
    QCoreApplication app(argc, argv);
    Fixture& f = fixture();
    // A job that waits for a lesson that never comes: its reports pass the gate. It holds the
    // queue, so the cache-hit pairs cancel it first.
    f.service->handle(Fixture::request(f.waiting));
    f.spinUntil([&] { return f.service->status().has_value(); });
    bench::pairs(benchmark::RegisterBenchmark("ReportProgress", reportProgress));
    bench::pairs(benchmark::RegisterBenchmark("CacheHitDelivery", cacheHit));
    return bench::runBenchmarks(argc, argv);
}
