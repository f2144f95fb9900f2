// GUI-thread time of the desktop services' busiest events, with the list models of the views
// attached, against the 16 ms of one frame at 60 Hz (a physical budget: no outside tool does
// this job). Goal: each event at most 4 ms, a quarter of the frame.
//
// - upload chunk: the main thread's share of one received chunk (the receive progress the
//   intake reports, through the activity list and its list model), with 20 other rows listed;
// - progress report: one render progress report queued and applied by the list's 0.25 s pass;
// - library change: a rescan of 500 lessons that finds one retitled lesson, charged with the
//   GUI thread's processor time only (the listing runs on the pool), the list model's reset
//   included.
//
// Rounds alternate ours and the budget, five pairs or more; the summary prints the min and
// median ratio (our time / 16 ms).

#include "bench/ExportBenchDesk.h"
#include "bench/support/BenchSupport.h"
#include "core/desktop/ActivityListModel.h"
#include "core/desktop/DesktopServices.h"
#include "core/desktop/ExportJobListModel.h"
#include "core/desktop/LessonListModel.h"
#include "core/lesson/ProjectBundle.h"
#include "core/link/crypto/LinkFileStore.h"
#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "testing/InMemoryTransport.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <string>

using namespace glyphory;

namespace {

namespace fs = std::filesystem;

constexpr double frameSeconds = 1.0 / 60;
constexpr int libraryLessons = 500;
constexpr int otherRows = 20;

struct Desk {
    bench::WorkFolder work { "glyphory-bench-desktop" };
    Defaults defaults { work.path() / "settings.ini" };
    LinkFileStore keys { work.path() / "keys" };
    test::QuietDesktop quiet;
    test::ManualClock clock { 1000 }; // every service's, moved by the events
    std::unique_ptr<DesktopServices> services;
    std::unique_ptr<ActivityListModel> activityModel;
    std::unique_ptr<LessonListModel> lessonModel;
    std::unique_ptr<ExportJobListModel> jobModel;
    Uuid upload = Uuid::random();
    std::int64_t uploaded = 0;
    std::string renderRow;
    double rendered = 0;
    fs::path retitled;
    int titles = 0;

    Desk()
    {
        const fs::path lessons = work.path() / "lessons";
        fs::create_directories(lessons);
        defaults.setMacLessonsFolder(lessons.string());
        for (int i = 0; i < libraryLessons; ++i) {
            Project project;
            project.id = Uuid::random();
            project.duration = 60;
            project.title = "Lesson " + std::to_string(i);
            const ProjectBundle bundle = ProjectBundle::createExactly(lessons, "Lesson " + std::to_string(i));
            bundle.save(project, {}, {});
            const fs::path& url = bundle.url();
            if (i == 0)
                retitled = url;
        }
        services = std::make_unique<DesktopServices>(DesktopServices::Parts {
            .defaults = defaults,
            .keys = keys,
            .mounts = MountTable::system(),
            .clock = clock,
            .outputs = { quiet, quiet, quiet },
            .transports = { InMemoryTransport::makePair().first },
            .deviceName = "bench",
            .rendering = {},
        });
        activityModel = std::make_unique<ActivityListModel>(services->activity());
        lessonModel = std::make_unique<LessonListModel>(services->library());
        jobModel = std::make_unique<ExportJobListModel>(services->exportQueue());
        scan();
        ExportActivityCenter& activity = services->activity();
        for (int i = 0; i < otherRows; ++i) {
            const std::string id = "bench:" + std::to_string(i);
            activity.begin(
                id, ExportActivity::Source::mac, Uuid::random(), std::nullopt, "Row " + std::to_string(i));
            activity.markRendering(id, std::nullopt, 0.1);
        }
        renderRow = "bench:0";
        activity.updateLessonReceive(upload, "Lesson from iPad", 0, std::int64_t(1) << 40);
    }

    void scan()
    {
        QEventLoop loop;
        QObject::connect(&services->library(), &MacLessonLibrary::scanCompleted, &loop, &QEventLoop::quit);
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        services->library().requestScan();
        loop.exec();
    }

    void chunk()
    {
        uploaded += 1 << 20;
        clock.advance(0.01);
        services->activity().updateLessonReceive(upload, "Lesson from iPad", uploaded, std::int64_t(1) << 40);
    }

    void progressReport()
    {
        rendered = rendered > 0.9 ? 0.1 : rendered + 0.001;
        services->activity().markRendering(renderRow, std::nullopt, rendered);
        clock.advance(0.25); // the flush falls due
    }

    void libraryChange()
    {
        const std::string title = "Retitled " + std::to_string(++titles);
        ProjectBundle(retitled).updateProject([&](Project& p) { p.title = title; });
        scan();
    }
};

Desk& desk()
{
    static Desk d;
    return d;
}

bench::Comparison budget(const std::string& what)
{
    bench::Comparison c { what, "the 16 ms of one frame at 60 Hz", bench::Ratio::cost };
    c.goal = 0.25; // 4 ms
    return c;
}

const bench::TimedRun frame = [] { return frameSeconds; };

void BM_UploadChunk(benchmark::State& state)
{
    Desk& d = desk();
    bench::runPairs(state, budget("one upload chunk's GUI-thread share"),
        bench::cpuTimed([&] { d.chunk(); }, 200), frame);
}

void BM_ProgressReport(benchmark::State& state)
{
    Desk& d = desk();
    bench::runPairs(state, budget("one render progress report"),
        bench::cpuTimed([&] { d.progressReport(); }, 200), frame);
}

void BM_LibraryChange(benchmark::State& state)
{
    Desk& d = desk();
    bench::runPairs(state, budget("a library change of 500 lessons (GUI thread)"),
        bench::cpuTimed([&] { d.libraryChange(); }), frame);
    state.counters["lessons"] = d.lessonModel->rowCount();
    if (d.lessonModel->rowCount() < libraryLessons)
        state.SkipWithError(
            ("the library lists " + std::to_string(d.lessonModel->rowCount()) + " lessons, not 500").c_str());
}

BENCHMARK(BM_UploadChunk)->Apply([](auto* b) { bench::pairs(b, 10); });
BENCHMARK(BM_ProgressReport)->Apply([](auto* b) { bench::pairs(b, 10); });
BENCHMARK(BM_LibraryChange)->Apply([](auto* b) { bench::pairs(b, 5); });

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    desk(); // the folders, lessons and rows are made before any timing
    return bench::runBenchmarks(argc, argv);
}
