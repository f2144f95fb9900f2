// The live session's save of a one-hour lesson (3,000 strokes of 120 points, 36,000 viewport
// samples) after one new stroke, as the recording does every 5 s:
//   - the main thread's part of saveProject() (the checks and the snapshot), against the budget
//     of 2 ms a save may take from the window;
//   - the writer's whole save, run in turn with `cp` of the same three files plus `sync` of the
//     copies (their start-up taken off) in the same run (goal: at most 3x).

#include "studio/session/SessionController.h"

#include "core/lesson/LessonFiles.h"

#include "bench/support/BenchSupport.h"
#include "support/EventWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

using namespace glyphory;
namespace fs = std::filesystem;

constexpr std::uint32_t kStrokes = 3000;
constexpr int kPoints = 120;
constexpr int kViewportSamples = 36000;

// Spreads n over the first four bytes, lowest first, so different numbers give different ids: 3000
// (0x0BB8) becomes B8 0B 00 00.
Uuid numbered(std::uint32_t n)
{
    Uuid u;
    for (int i = 0; i < 4; ++i)
        u.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    // The version 4 and variant bits of a UUID; they sit outside the four number bytes, so n
    // survives intact.
    u.bytes[6] = 0x40;
    u.bytes[8] = 0x80;
    return u;
}

// Depends on n alone, so runs see the same ink. The second id, 1 << 30, is shared by the strokes
// and lies far above the stroke numbers in use.
Stroke strokeNumbered(std::uint32_t n)
{
    std::vector<StrokePoint> pts;
    pts.reserve(kPoints);
    // Strokes start 1.2 s apart and last 119/240, about 0.5 s, so they never overlap; stroke 2999
    // starts at 3598.8 s and ends within the hour.
    const double t0 = n * 1.2;
    for (int i = 0; i < kPoints; ++i)
        pts.push_back({ t0 + i / 240.0, 100.0 + i * 1.37 + n % 17, 250.0 + i * 0.91, 0.2 + (i % 50) / 70.0,
            1.1 + (i % 7) * 0.01, 0.3 + (i % 11) * 0.02 });
    return Stroke::make(numbered(n), numbered(1u << 30), std::move(pts), ColourRole::lightDirection,
        InkStyle { "com.apple.ink.pen", 3.5, 1, std::nullopt }, StrokeOrigin::iPadApp, false, PhotoPane {});
}

// Keeps the event loop turning while the future runs, then makes one more pass so that events
// already queued are handled before the caller goes on.
template<class T> T await(QFuture<T> future)
{
    bench::waitForEvents([&] { return future.isFinished(); });
    QCoreApplication::processEvents();
    return future.result();
}

// Member order matters: the folder comes first because the paths are built from it, and the
// session comes after the storage and recovery it is given, so it is destroyed before them.
struct Desk {
    bench::WorkFolder work { "glyphory-bench-session" };
    fs::path lessons = work.path() / "Lessons";
    Defaults defaults { work.path() / "settings.ini" };
    std::unique_ptr<MacStorage> storage;
    AbandonedRecordingRecovery recovery { [this] { return lessons; } };
    std::unique_ptr<SessionController> session;
    // The constructor uses numbers 0 to 2999, so strokes added later start at 3000 and repeat no
    // id.
    std::uint32_t next = kStrokes;
    std::vector<double> guiSeconds;

    Desk()
    {
        fs::create_directories(lessons);
        defaults.setMacLessonsFolder(lessons.string());
        storage = std::make_unique<MacStorage>(defaults, MountTable::system());
        session = std::make_unique<SessionController>(SessionController::Parts {
            .defaults = defaults,
            .storage = *storage,
            .mounts = MountTable::system(),
            .clock = Clock::system(),
            .recovery = recovery,
            .marker = RecoveryMarker(work.path() / "active-session.json"),
        });
        session->newProject();
        for (std::uint32_t n = 0; n < kStrokes; ++n)
            session->addStroke(strokeNumbered(n));
        session->changeProject([](Project& p) {
            std::vector<ViewportSample> samples;
            samples.reserve(kViewportSamples);
            for (int i = 0; i < kViewportSamples; ++i)
                samples.push_back({ i * 0.1, std::nullopt, 1.0 + (i % 30) * 0.05, 0.5, 0.5 });
            p.viewport = std::move(samples);
            p.duration = kStrokes * 1.2;
        });
        // Saved once here, untimed, so the measured saves follow a complete first one and the
        // files exist when their sizes are read.
        if (!await(session->saveProject()))
            std::fprintf(stderr, "the first save failed: %s\n", session->lastError().value_or("").c_str());
    }

    // One save after one more stroke; the main thread's part of it is kept in guiSeconds.
    double save()
    {
        // Added before either clock starts, so the cost of the stroke itself is in neither figure.
        session->addStroke(strokeNumbered(next++));
        QElapsedTimer whole;
        whole.start();
        const auto start = std::chrono::steady_clock::now();
        QFuture<bool> saving = session->saveProject();
        // Read as soon as saveProject() hands back its future, while `whole` runs on until the
        // save has finished.
        guiSeconds.push_back(bench::secondsSince(start));
        await(saving);
        return whole.nsecsElapsed() / 1e9;
    }

    std::vector<std::string> files() const
    {
        const ProjectBundle& b = *session->bundle();
        return { b.projectURL().string(), b.strokesURL().string(), b.eventsURL().string() };
    }
};

Desk& desk()
{
    static Desk d;
    return d;
}

void BM_SessionSave_vs_CpSync(benchmark::State& state)
{
    auto& d = desk();
    const fs::path copies = d.work.path() / "copies";
    fs::create_directories(copies);
    std::vector<std::string> cp { "cp" };
    std::vector<std::string> sync { "sync" };
    for (const auto& f : d.files()) {
        cp.push_back(f);
        sync.push_back((copies / fs::path(f).filename()).string());
    }
    cp.push_back(copies.string());
    // Sizes are taken once, before the measured saves add their strokes.
    std::uintmax_t bytes = 0;
    for (const auto& f : d.files())
        bytes += fs::file_size(f);
    bench::runPairs(
        state,
        { "session save of a one-hour lesson after one new stroke",
            "cp of the three files + sync of the copies", bench::Ratio::cost, 3.0, double(bytes) },
        [&] { return d.save(); },
        [&] {
            // Copying /dev/null leaves an empty `idle` file, which the sync baseline below then
            // needs, so cp has to run first.
            const double copy
                = bench::commandWorkSeconds(cp, { "cp", "/dev/null", (copies / "idle").string() });
            const double synced = bench::commandWorkSeconds(sync, { "sync", (copies / "idle").string() });
            // A negative time from either command makes the whole result -1; a plain sum could
            // hide it, as -1 + 3 gives 2.
            return copy < 0 || synced < 0 ? -1.0 : copy + synced;
        });
}

BENCHMARK(BM_SessionSave_vs_CpSync)->Apply([](auto* b) { bench::pairs(b, 10); });

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int code = bench::runBenchmarks(argc, argv);
    // Empty when no save was timed, for instance if the benchmark was filtered out; front() and
    // back() need at least one entry.
    auto gui = desk().guiSeconds;
    if (!gui.empty()) {
        std::sort(gui.begin(), gui.end());
        // The budget is judged on the median, the upper middle entry for an even count (index 5 of
        // 10), and does not affect the exit code.
        std::printf("main thread's part of saveProject(): min %.3f ms, median %.3f ms, max %.3f ms "
                    "(budget 2 ms: %s)\n",
            gui.front() * 1e3, gui[gui.size() / 2] * 1e3, gui.back() * 1e3,
            gui[gui.size() / 2] <= 0.002 ? "met" : "NOT met");
    }
    return code;
}
