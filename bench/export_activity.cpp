// The export activity list with 100 rows on the main thread: one stage update (a report that
// moves a row between rendering and sending, through the whole list write: estimate, order,
// lesson rows, launcher entry) and one housekeeping pass (every row's estimate ticked and
// replaced, then the idle check), against memcpy of 1 MiB measured in the same run as a
// machine-speed anchor. Runs alternate project and anchor, six pairs. The list logs main-thread
// work above 50 ms as slow; goal: both three orders of magnitude below that, under 50 µs.

#include "bench/support/BenchSupport.h"
#include "core/activity/ExportActivityCenter.h"
#include "core/support/Defaults.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace glyphory;

namespace {

constexpr int pairs = 6;
constexpr int rows = 100;
constexpr int opsPerRun = 200;

struct QuietLauncher final : LauncherEntry {
    void show(int, double) override { }
    void clear() override { }
};
struct QuietSink final : NotificationSink {
    void show(const DesktopNotification&) override { }
};
struct QuietRevealer final : FileRevealer {
    void reveal(const std::string&) override { }
};

struct Fixture {
    bench::WorkFolder work { "glyphory-bench-activity" };
    Defaults defaults { work.path() / "settings.ini" };
    double clock = 1000;
    ExportCalibration calibration { { &defaults, [this] { return clock; } } };
    QuietLauncher launcher;
    QuietSink sink;
    QuietRevealer revealer;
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
        options.now = [this] { return clock; };
        options.runTimers = false;
        options.launcher = &launcher;
        options.notificationSink = &sink;
        options.revealer = &revealer;
        options.calibration = &calibration;
        center = std::make_unique<ExportActivityCenter>(options);
        for (int i = 0; i < rows; ++i) {
            const std::string path = "/lessons/Lesson " + std::to_string(i) + ".glyphory";
            const std::string id = macActivityID(path);
            const Uuid lesson = Uuid::random();
            center->begin(
                id, ExportActivity::Source::mac, lesson, path, "Lesson " + std::to_string(i), [] {}, [] {});
            center->estimates().insert_or_assign(
                id, ExportProgressEstimate(frames, 1080, true, 0, true, 60, clock, calibration));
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

void stageUpdate(benchmark::State& state)
{
    Fixture& f = updateFixture();
    for (auto _ : state) {
        for (int i = 0; i < opsPerRun; ++i) {
            f.clock += 0.001;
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
}

void housekeepingPass(benchmark::State& state)
{
    Fixture& f = housekeepingFixture();
    const double before = f.center->overallFraction();
    for (auto _ : state) {
        for (int i = 0; i < opsPerRun; ++i) {
            // Each tick lands exactly on the next pass; the clock moves only 0.25 s, so no upload
            // idles out and the rows stay running.
            f.clock += 0.25;
            f.center->tick();
        }
    }
    if (f.center->activeCount() != rows || !(f.center->overallFraction() > before))
        state.SkipWithError("the rows stopped moving or finished during the run");
}

void memcpyAnchor(benchmark::State& state)
{
    Fixture& f = updateFixture();
    for (auto _ : state) {
        for (int i = 0; i < opsPerRun; ++i) {
            std::memcpy(f.to.data(), f.from.data(), f.from.size());
            benchmark::DoNotOptimize(f.to.data());
            benchmark::ClobberMemory();
        }
    }
}

struct Ratios {
    double min = 0, median = 0, projectMedian = 0, anchorMedian = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

Ratios ratios(const bench::RecordingReporter& r, const std::string& project, const std::string& anchor)
{
    std::vector<double> q, p, a;
    for (int i = 0; i < pairs; ++i) {
        const double x = r.secondsPerIteration.at(project + "/" + std::to_string(i));
        const double y = r.secondsPerIteration.at(anchor + "/" + std::to_string(i));
        q.push_back(x / y);
        p.push_back(x);
        a.push_back(y);
    }
    return { *std::min_element(q.begin(), q.end()), median(q), median(p), median(a) };
}

void print(const char* what, const Ratios& r)
{
    const double perOp = r.projectMedian / opsPerRun;
    std::printf(
        "%s with %d rows: %.2f µs (median of %d runs; goal < 50 µs, the slow-work threshold of 50 ms "
        "÷ 1000: %s, %.0f× below the threshold); memcpy of 1 MiB: %.2f µs; ratio min %.3f, median %.3f\n",
        what, rows, perOp * 1e6, pairs, perOp < 50e-6 ? "met" : "missed", 0.050 / perOp,
        r.anchorMedian / opsPerRun * 1e6, r.min, r.median);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    updateFixture(); // the rows are made before any timing
    housekeepingFixture();
    for (int i = 0; i < pairs; ++i) {
        const std::string n = "/" + std::to_string(i);
        benchmark::RegisterBenchmark(("StageUpdate" + n).c_str(), stageUpdate)
            ->Iterations(20)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("MemcpyAnchor" + n).c_str(), memcpyAnchor)
            ->Iterations(20)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("HousekeepingPass" + n).c_str(), housekeepingPass)
            ->Iterations(20)
            ->Unit(benchmark::kMicrosecond);
    }
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.secondsPerIteration.size() < std::size_t(3 * pairs))
        return 0; // a filter ran only some of them
    print("one stage update", ratios(reporter, "StageUpdate", "MemcpyAnchor"));
    print("one housekeeping pass", ratios(reporter, "HousekeepingPass", "MemcpyAnchor"));
    return 0;
}
