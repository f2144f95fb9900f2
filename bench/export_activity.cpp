// The export activity list with 100 rows on the main thread: one stage update (a report that
// moves a row between rendering and sending, through the whole list write: estimate, order,
// lesson rows, launcher entry) and one housekeeping pass (every row's estimate ticked and
// replaced, then the idle check), against memcpy of 1 MiB measured in the same run as a
// machine-speed anchor, in interleaved pairs. The list logs main-thread work above 50 ms as
// slow; goal: both three orders of magnitude below that, under 50 µs (at least 20,000 a second).

#include "bench/ExportBenchDesk.h"
#include "bench/support/BenchSupport.h"
#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace glyphory;

namespace {

constexpr int rows = 100;
constexpr int opsPerRun = 200;

struct Fixture {
    bench::WorkFolder work { "glyphory-bench-activity" };
    Defaults defaults { work.path() / "settings.ini" };
    test::ManualClock clock { 1000 };
    ExportCalibration calibration { { defaults, clock } };
    test::QuietDesktop quiet;
    std::unique_ptr<ExportActivityCenter> center;
    std::vector<std::string> ids;
    std::vector<char> from = std::vector<char>(1 << 20, 'x'), to = std::vector<char>(1 << 20);
    std::size_t next = 0;
    bool sending = false;

    // `frames` sets how long each row's render is expected to take: the housekeeping rows get
    // so many that their estimates keep moving for the whole run, so every pass raises them.
    explicit Fixture(std::int64_t frames)
    {
        ExportActivityCenter::Options options;
        options.launcher = &quiet;
        options.notificationSink = &quiet;
        options.revealer = &quiet;
        center = std::make_unique<ExportActivityCenter>(
            ExportActivityCenter::Environment { calibration, clock }, options);
        for (int i = 0; i < rows; ++i) {
            const std::string path = "/lessons/Lesson " + std::to_string(i) + ".glyphory";
            const std::string id = macActivityID(path);
            const Uuid lesson = Uuid::random();
            center->begin(
                id, ExportActivity::Source::mac, lesson, path, "Lesson " + std::to_string(i), [] {}, [] {});
            center->estimates().insert_or_assign(
                id, ExportProgressEstimate(frames, 1080, true, 0, true, 60, clock.uptime(), calibration));
            center->markRendering(id, path, 0.1);
            center->progress(lesson); // lesson cards watch every row
            ids.push_back(id);
        }
    }
};

Fixture& updateFixture()
{
    static Fixture f(1800);
    return f;
}

Fixture& housekeepingFixture()
{
    static Fixture f(50'000'000);
    return f;
}

void stageUpdates(Fixture& f)
{
    for (int i = 0; i < opsPerRun; ++i) {
        f.clock.advance(0.001);
        const std::string& id = f.ids[f.next];
        if (f.sending)
            f.center->markRendering(id, std::nullopt, 0.5);
        else
            f.center->markSending(id, 0.5);
        if (++f.next == f.ids.size()) {
            f.next = 0;
            f.sending = !f.sending;
        }
    }
}

void housekeepingPasses(Fixture& f)
{
    for (int i = 0; i < opsPerRun; ++i) {
        // Each tick lands exactly on the next pass; the clock moves only 0.25 s, so no upload
        // idles out and the rows stay running.
        f.clock.advance(0.25);
    }
}

void memcpys(Fixture& f)
{
    for (int i = 0; i < opsPerRun; ++i) {
        std::memcpy(f.to.data(), f.from.data(), f.from.size());
        benchmark::DoNotOptimize(f.to.data());
        benchmark::ClobberMemory();
    }
}

bench::Comparison comparison(const std::string& what, const std::string& itemsName)
{
    bench::Comparison c { what + " with " + std::to_string(rows) + " rows", "memcpy of 1 MiB",
        bench::Ratio::cost };
    c.items = opsPerRun;
    c.itemsName = itemsName;
    c.goalItemsPerSecond = 1 / 50e-6; // 50 µs: the slow-work threshold of 50 ms / 1000
    return c;
}

void BM_StageUpdate(benchmark::State& state)
{
    Fixture& f = updateFixture();
    bench::runPairs(state, comparison("one stage update", "stage updates"),
        bench::timed([&] { stageUpdates(f); }), bench::timed([&] { memcpys(f); }));
}

void BM_HousekeepingPass(benchmark::State& state)
{
    Fixture& f = housekeepingFixture();
    const double before = f.center->overallFraction();
    bench::runPairs(state, comparison("one housekeeping pass", "housekeeping passes"),
        bench::timed([&] { housekeepingPasses(f); }), bench::timed([&] { memcpys(f); }));
    if (f.center->activeCount() != rows || !(f.center->overallFraction() > before))
        state.SkipWithError("the rows stopped moving or finished during the run");
}

BENCHMARK(BM_StageUpdate)->Apply([](auto* b) { bench::pairs(b, 20); });
BENCHMARK(BM_HousekeepingPass)->Apply([](auto* b) { bench::pairs(b, 20); });

} // namespace

int main(int argc, char** argv)
{
    updateFixture(); // the rows are made before any timing
    housekeepingFixture();
    return bench::runBenchmarks(argc, argv);
}
