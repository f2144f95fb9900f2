// Geometry-only frame states per second over a ten-minute lesson (what the stage-fit sampling
// asks once per output frame), run in turn with the same number of binary searches in a sorted
// list of the lesson's frame times. Goal: at least 200,000 frame states per
// second on one core.

#include "core/lesson/ProjectBundle.h"
#include "render/scene/LessonScene.h"

#include <QImage>

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

namespace fs = std::filesystem;
using namespace glyphory;

namespace {

constexpr double lessonSeconds = 600;
// The cast binds before the multiplication: 600 becomes 600 whole seconds, times 30 frames a
// second makes 18,000 frame times.
constexpr int framesPerLesson = int(lessonSeconds) * 30;

// Points lie 0.02 s apart from `t0`, so the 30 points used here end at `t0` + 0.58 s. Strokes
// started a second apart therefore never overlap in time.
Stroke strokeAt(const Uuid& source, Pane pane, double t0, int points)
{
    std::vector<StrokePoint> list;
    list.reserve(std::size_t(points));
    for (int i = 0; i < points; ++i)
        list.push_back(StrokePoint { t0 + i * 0.02, 100.0 + i, 200.0 + i, 0.5 });
    return Stroke::make(Uuid::random(), source, std::move(list), ColourRole::neutral,
        InkStyle { "pen", 2, 1 }, StrokeOrigin::iPadApp, false, std::move(pane));
}

// A ten-minute lesson: three photos shown in turn every 20 s, a stroke every second over the
// photo and every 3 s on one of five note pages, viewport samples every 0.1 s, magnifier and
// layout changes.
struct Fixture {
    fs::path parent;
    fs::path bundle;
    std::unique_ptr<LessonScene> scene;

    // The order matters: the bundle folder must exist before the photos are written into it, and
    // the project must be saved before the scene, which is handed only the folder, is built from
    // it.
    Fixture()
    {
        parent = fs::temp_directory_path() / ("glyphory-bench-scene-" + Uuid::random().toString());
        fs::create_directories(parent);
        bundle = ProjectBundle::create(parent, "Bench").url();
        Project p;
        p.id = Uuid::random();
        p.name = "Bench";
        p.duration = lessonSeconds;
        std::vector<Uuid> photos;
        for (int i = 0; i < 3; ++i) {
            photos.push_back(Uuid::random());
            const std::string name = "media/p" + std::to_string(i) + ".png";
            QImage image(640, 480, QImage::Format_RGB32);
            image.fill(Qt::gray);
            image.save(QString::fromStdString((bundle / name).string()));
            MediaSource s { photos.back(), name };
            s.kind = SourceKind::photo;
            p.sources.push_back(s);
        }
        std::vector<Uuid> pages;
        pages.reserve(5);
        for (int i = 0; i < 5; ++i)
            pages.push_back(Uuid::random());
        std::vector<SourceShow> shows;
        // Gives 30 shows, at 0 s to 580 s, going round the three photos.
        for (int i = 0; i * 20 < lessonSeconds; ++i)
            shows.push_back({ i * 20.0, photos[std::size_t(i) % 3] });
        p.sourceTimeline = shows;
        std::vector<ViewportSample> viewports;
        viewports.reserve(std::size_t(lessonSeconds * 10));
        for (int i = 0; i < int(lessonSeconds * 10); ++i) {
            const double t = i * 0.1;
            // The photo index follows the same 20 s rotation as the source timeline: at t = 45 it
            // is 45 / 20 = 2, the third photo. The next value climbs from 1.0 to 3.9 in steps of
            // 0.1 and starts again every 3 s.
            viewports.push_back({ t, photos[std::size_t(t / 20) % 3], 1 + (i % 30) / 10.0, 0.5, 0.5 });
        }
        p.viewport = viewports;
        std::vector<MagnifierSample> magnifier;
        magnifier.reserve(std::size_t(lessonSeconds));
        // The flag flips at each second, on at even ones, so the state changes throughout the
        // lesson.
        for (int i = 0; i < int(lessonSeconds); ++i)
            magnifier.push_back({ double(i), i % 2 == 0, 0.3, 0.4, 40, 2 });
        p.magnifier = magnifier;
        std::vector<LayoutSample> layouts;
        for (int i = 0; i * 60 < lessonSeconds; ++i)
            layouts.push_back({ i * 60.0, false, 0.65, i % 2 == 1 });
        p.layout = layouts;
        std::vector<Stroke> strokes;
        strokes.reserve(std::size_t(lessonSeconds + lessonSeconds / 3) + 1);
        // Integer division ties each stroke to the photo on show when it starts: second 45 gives
        // index 2, matching the timeline.
        for (int i = 0; i < int(lessonSeconds); ++i)
            strokes.push_back(strokeAt(photos[std::size_t(i / 20) % 3], PhotoPane {}, i, 30));
        // Adds 200 strokes behind the photo ones, so the list as a whole isn't in time order. The
        // page changes after 20 strokes, which is once a minute, and the five pages come round
        // twice.
        for (int i = 0; i * 3 < lessonSeconds; ++i)
            strokes.push_back(
                strokeAt(photos[0], NotePane { pages[std::size_t(i / 20) % 5] }, i * 3 + 0.5, 30));
        ProjectBundle(bundle).save(p, strokes, {});

        LessonSceneOptions o;
        o.bundleURL = bundle;
        o.skipStageFit = true;
        scene = std::make_unique<LessonScene>(o);
    }
    ~Fixture() { fs::remove_all(parent); }
};

// Built on the first call and kept until the program exits, when its destructor removes the
// folder.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Frame times in a shuffled order, so neither measure profits from walking forward.
const std::vector<double>& frameTimes()
{
    // The fixed seed gives the same order on each run with the same standard library, so runs stay
    // comparable.
    static const std::vector<double> times = [] {
        std::vector<double> t;
        t.reserve(framesPerLesson);
        for (int i = 0; i < framesPerLesson; ++i)
            t.push_back(i / 30.0);
        std::shuffle(t.begin(), t.end(), std::mt19937(7));
        return t;
    }();
    return times;
}

void BM_GeometryFrameStates_vs_SortedListLookups(benchmark::State& state)
{
    const LessonScene& scene = *fixture().scene;
    const auto& times = frameTimes();
    // Sorting a copy leaves the shuffled order intact for both sides, and happens outside the
    // timed lambdas.
    std::vector<double> sorted(times);
    std::sort(sorted.begin(), sorted.end());
    bench::Comparison c { "geometry-only frame states of a ten-minute lesson",
        "as many binary searches in a sorted list of its frame times", bench::Ratio::cost };
    // One run asks for all 18,000 times, so the goal of 200,000 a second allows it 0.09 s.
    c.items = double(times.size());
    c.itemsName = "frame states";
    c.goalItemsPerSecond = 200000;
    bench::runPairs(state, c, bench::timed([&] {
        for (const double t : times)
            benchmark::DoNotOptimize(scene.frameState(t, false, true, nullptr));
    }),
        bench::timed([&] {
            // For the latest time the search returns `end()`; the iterator is only kept from being
            // optimised away, never dereferenced.
            for (const double t : times)
                benchmark::DoNotOptimize(std::upper_bound(sorted.begin(), sorted.end(), t));
        }));
}

} // namespace

BENCHMARK(BM_GeometryFrameStates_vs_SortedListLookups)->Apply([](auto* b) { bench::pairs(b, 10); });

int main(int argc, char** argv)
{
    fixture(); // loading is not timed
    return bench::runBenchmarks(argc, argv);
}
