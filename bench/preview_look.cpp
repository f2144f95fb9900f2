// Look editing in the preview, against its budgets and an outside anchor:
//   setter → frame: a card-shadow change on a loaded lesson (a photo, photo ink and note ink)
//     until the restyled frame is published; the physical budget is 100 ms to answer a click.
//   signature: the proxy movie's content signature of a 1,000-file lesson, run in turn with
//     `find BUNDLE -type f -printf '%p-%s-%T@\n' | sort | sha256sum` over the same tree (its
//     start-up taken off: the same pipeline over an empty folder); goal at most 1.5x.

#include "core/lesson/ProjectBundle.h"
#include "preview/look/LessonPreviewProxy.h"
#include "preview/model/LessonPreviewModel.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

using namespace glyphory;
using namespace glyphory::preview;
namespace fs = std::filesystem;

namespace {

// Builds one stroke of 80 points spread evenly over its time span: x runs from 0.1 to 0.9 while y
// swings by at most 0.03 around the given height, so callers must leave that margin at the edges.
Stroke wavyStroke(const Uuid& source, Pane pane, double from, double to, double y)
{
    std::vector<StrokePoint> points;
    for (int i = 0; i < 80; ++i) {
        // Dividing by 79, not 80, makes the last point land exactly on k = 1, so its time equals
        // the stroke's end.
        const double k = i / 79.0;
        points.push_back(
            StrokePoint { from + (to - from) * k, 0.1 + 0.8 * k, y + 0.03 * std::sin(k * 12), 0.5 });
    }
    Stroke s = Stroke::make(Uuid::random(), source, std::move(points), ColourRole::neutral,
        InkStyle { "pen", 0.008, 1 }, StrokeOrigin::iPadApp, false, std::move(pane));
    s.tStart = from;
    s.tEnd = to;
    return s;
}

// A 60 s lesson with a 1600 × 1200 photo, photo ink and note ink; and a 1,000-file lesson.
struct Fixture {
    bench::WorkFolder work { "glyphory-bench-look" };
    fs::path lesson;
    fs::path manyFiles;
    fs::path empty;

    Fixture()
    {
        const ProjectBundle bundle = ProjectBundle::create(work.path(), "Look");
        QImage photo(1600, 1200, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, qRgb(x * 255 / 1600, y * 255 / 1200, (x ^ y) & 255));
        fs::create_directories(bundle.url() / "media");
        photo.save(QString::fromStdString((bundle.url() / "media/photo.jpg").string()));
        const Uuid id = Uuid::random();
        const Uuid page = Uuid::random();
        Project p;
        p.id = Uuid::random();
        p.name = "Look";
        p.duration = 60;
        MediaSource source { id, "media/photo.jpg" };
        source.kind = SourceKind::photo;
        p.sources = { source };
        p.sourceTimeline = std::vector<SourceShow> { { 0, id } };
        p.layout = std::vector<LayoutSample> { { 0, false, 0.62, false } };
        std::vector<Stroke> strokes;
        // Each pair starts 5 s after the one before, with the note stroke 1 s behind the photo
        // stroke. The last pair (i = 11) covers 55 to 59 s and 56 to 60 s, which just fits the 60
        // s duration, at height 0.87.
        for (int i = 0; i < 12; ++i) {
            strokes.push_back(wavyStroke(id, PhotoPane {}, i * 5, i * 5 + 4, 0.1 + 0.07 * i));
            strokes.push_back(wavyStroke(id, NotePane { page }, i * 5 + 1, i * 5 + 5, 0.1 + 0.07 * i));
        }
        bundle.save(p, strokes, {});
        lesson = bundle.url();

        const ProjectBundle many = ProjectBundle::create(work.path(), "Many");
        Project q;
        q.id = Uuid::random();
        q.name = "Many";
        q.duration = 60;
        many.save(q, {}, {});
        // Files that creating and saving the bundle left behind count towards the 1,000, so the
        // filler below only makes up the difference.
        int files = 0;
        for (const auto& e : fs::recursive_directory_iterator(many.url()))
            files += e.is_regular_file() ? 1 : 0;
        // Two counters: i names the files and files decides when to stop. Item 45, for example,
        // goes to part-5 with 45 bytes; sizes run from 0 to 96 bytes, so items 0, 97, 194 and so
        // on are empty files.
        for (int i = 0; files < 1000; ++i, ++files) {
            const fs::path folder = many.url() / "media" / ("part-" + std::to_string(i % 20));
            fs::create_directories(folder);
            std::ofstream(folder / ("item-" + std::to_string(i) + ".bin"))
                << std::string(std::size_t(i % 97), 'x');
        }
        manyFiles = many.url();
        // Gives the find pipeline nothing to list, so that its run time there is start-up alone.
        empty = work.path() / "empty";
        fs::create_directories(empty);
    }
};

Fixture& fixture()
{
    // Built on the first call and then shared, so both bundles are written once, whichever
    // benchmark runs first.
    static Fixture f;
    return f;
}

// One entry per iteration of the setter benchmark; stays empty when a filter leaves that benchmark
// out.
std::vector<double> g_setterMs;

void BM_SetterToPublishedFrame(benchmark::State& state)
{
    LessonPreviewModel model;
    QCoro::waitFor(model.load(fixture().lesson, RenderOptions::Orientation::landscape, true));
    // Runs the event loop in 1 ms slices until the condition holds, so the model's queued work can
    // proceed. It gives up after 6,000 slices, at least about 6 s, and returns without saying
    // which happened.
    auto spin = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 6000 && !done(); ++i) {
            QEventLoop loop;
            QTimer::singleShot(1, &loop, &QEventLoop::quit);
            loop.exec();
        }
    };
    // The first image must be out before timing starts, or the load's own rendering would count
    // towards the first change.
    spin([&] { return !model.image().isNull() && !model.isApplying(); });
    int n = 0;
    for (auto _ : state) {
        // A QImage's cache key changes with its contents, so a different key later means another
        // image was published.
        const qint64 shown = model.image().cacheKey();
        const auto start = std::chrono::steady_clock::now();
        // Alternating two settings makes every iteration a real change: n = 0 sets 0.85, 0.7, 0.8
        // and n = 1 sets 0.5 throughout.
        QCoro::Task<void> change = model.setCardShadow(
            n++ % 2 ? ShadowSettings { 0.5, 0.5, 0.5 } : ShadowSettings { 0.85, 0.7, 0.8 });
        spin([&] { return model.image().cacheKey() != shown && !model.isApplying(); });
        const double seconds = bench::secondsSince(start);
        // Awaited after the clock is read, so finishing the coroutine adds nothing to the
        // measurement, yet no change overlaps the next iteration.
        QCoro::waitFor(std::move(change));
        state.SetIterationTime(seconds);
        g_setterMs.push_back(seconds * 1000);
    }
}
BENCHMARK(BM_SetterToPublishedFrame)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

void BM_Signature_vs_FindSortSha256(benchmark::State& state)
{
    const Fixture& f = fixture();
    // The same command serves the full and the empty folder, so subtracting one from the other
    // cancels the start of sh, find, sort and sha256sum.
    auto pipeline = [](const fs::path& folder) {
        return std::vector<std::string> { "sh", "-c",
            "find '" + folder.string() + "' -type f -printf '%p-%s-%T@\\n' | sort | sha256sum >/dev/null" };
    };
    bench::runPairs(state,
        { "proxy signature of a 1,000-file lesson", "find -printf | sort | sha256sum, less its start-up",
            bench::Ratio::cost, 1.5 },
        bench::timed([&] {
            benchmark::DoNotOptimize(LessonPreviewProxy::signature(
                f.manyFiles, RenderOptions::Orientation::landscape, true, 180, std::nullopt));
        }),
        [&] { return bench::commandWorkSeconds(pipeline(f.manyFiles), pipeline(f.empty)); });
}
BENCHMARK(BM_Signature_vs_FindSortSha256)->Apply([](auto* b) { bench::pairs(b, 10); });

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int code = bench::runBenchmarks(argc, argv);
    if (!g_setterMs.empty()) {
        std::vector<double> ms = g_setterMs;
        std::sort(ms.begin(), ms.end());
        // With 12 samples this is index 6, the upper of the two middle values.
        const double median = ms[ms.size() / 2];
        std::printf(
            "\nCard-shadow setter to published frame (budget: 100 ms)\n  median %.1f ms  max %.1f ms  %s\n",
            median, ms.back(), median <= 100 ? "within budget" : "OVER BUDGET");
    }
    // The budget verdict is only printed; the exit code comes from the benchmark run alone.
    return code;
}
