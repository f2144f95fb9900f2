// Lesson thumbnails on one core, each against the outside commands doing the same work on the
// same files in the same run:
//   quick look with a valid cache  vs  sha256sum project.json + djpeg f1.jpg
//   selfie decode at 480 px        vs  ffmpeg -threads 1 -i selfie.mov -vf scale=480:-2,hflip -f null -
// Times are processor time (the machine may be busy): this thread's for ours, the finished
// children's for the anchors, whose start-up is taken out by subtracting a run of the same
// commands on a trivial input (an empty project file and a 1 × 1 JPEG; a one-frame decode).
// Pairs alternate A B A B; the end prints min and median ratio ours / anchor (goal: at most 1.5).

#include "core/lesson/ProjectBundle.h"
#include "render/media/SelfieSource.h"
#include "render/thumbs/LessonThumbnailCache.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

using namespace glyphory;
namespace fs = std::filesystem;

namespace {

constexpr int kPairs = 6;
constexpr int kQuickRuns = 20; // quick looks per measurement
constexpr int kSelfieFrames = 150; // 5 s at 30 fps, 1920 × 1080

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double childrenCpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor seconds of the commands, run `runs` times each.
double childrenSeconds(const std::vector<std::vector<std::string>>& commands, int runs)
{
    const double start = childrenCpuSeconds();
    for (int i = 0; i < runs; ++i)
        for (const auto& c : commands)
            if (!bench::runProgram(c, true))
                return -1;
    return childrenCpuSeconds() - start;
}

struct Fixture {
    bench::WorkFolder work { "glyphory-bench-thumbs" };
    fs::path bundle;
    fs::path emptyProject;
    fs::path tinyJpeg;
    fs::path selfieBundle;

    Fixture()
    {
        bundle = ProjectBundle::create(work.path(), "Bench").url();
        QImage photo(1600, 1200, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, qRgb(x * 255 / 1600, y * 255 / 1200, (x ^ y) & 255));
        fs::create_directories(bundle / "media");
        photo.save(QString::fromStdString((bundle / "media/photo.jpg").string()));
        // A lesson of ten minutes with its viewport recorded ten times a second: a project file
        // of a realistic few hundred kilobytes.
        Project p;
        p.id = Uuid::random();
        p.name = "Bench";
        p.duration = 600;
        const Uuid photoID = Uuid::random();
        MediaSource s { photoID, "media/photo.jpg" };
        s.kind = SourceKind::photo;
        p.sources = { s };
        p.sourceTimeline = std::vector<SourceShow> { { 0, photoID } };
        std::vector<ViewportSample> viewports;
        for (int i = 0; i < 6000; ++i)
            viewports.push_back({ i * 0.1, photoID, 1 + (i % 30) / 10.0, 0.5, 0.5 });
        p.viewport = viewports;
        ProjectBundle(bundle).save(p, {}, {});
        QLoggingCategory::setFilterRules(QStringLiteral("app.glyphory.studio.*.info=false"));
        if (LessonThumbnailCache::render(bundle, p.id, BaseThumbnailDrawer::factory()).source != "gif") {
            std::fprintf(stderr, "could not fill the thumbnail cache\n");
            std::exit(1);
        }
        emptyProject = work.path() / "empty.json";
        std::fclose(std::fopen(emptyProject.c_str(), "w"));
        tinyJpeg = work.path() / "tiny.jpg";
        QImage(1, 1, QImage::Format_RGB32).save(QString::fromStdString(tinyJpeg.string()));

        selfieBundle = work.path() / "Selfie.glyphory";
        fs::create_directories(selfieBundle / "video");
        if (!bench::runProgram({ "ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=1920x1080:rate=30", "-frames:v", std::to_string(kSelfieFrames), "-c:v",
                                   "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                   (selfieBundle / "video/selfie.mov").string() })) {
            std::fprintf(stderr, "could not make the selfie movie\n");
            std::exit(1);
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

struct Pairs {
    std::vector<double> ours;
    std::vector<double> anchor;
};
std::map<std::string, Pairs> g_pairs;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_QuickLook(benchmark::State& state)
{
    Fixture& f = fixture();
    const fs::path frame = f.bundle / "cache/thumbnails-v2/f1.jpg";
    const fs::path project = f.bundle / "project.json";
    for (auto _ : state) {
        LessonThumbnailCache::frames(f.bundle); // warm
        double start = threadCpuSeconds();
        for (int i = 0; i < kQuickRuns; ++i) {
            const ThumbnailFrames look = LessonThumbnailCache::frames(f.bundle);
            if (look.source != "cache")
                state.SkipWithError("the quick look missed the cache");
        }
        const double ours = (threadCpuSeconds() - start) / kQuickRuns;

        const double full = childrenSeconds(
            { { "sha256sum", project.string() }, { "djpeg", "-outfile", "/dev/null", frame.string() } }, kQuickRuns);
        const double startUp = childrenSeconds(
            { { "sha256sum", f.emptyProject.string() }, { "djpeg", "-outfile", "/dev/null", f.tinyJpeg.string() } },
            kQuickRuns);
        const double anchor = std::max(1e-6, (full - startUp) / kQuickRuns);
        state.SetIterationTime(ours);
        g_pairs["quick look (valid cache) vs sha256sum + djpeg"].ours.push_back(ours);
        g_pairs["quick look (valid cache) vs sha256sum + djpeg"].anchor.push_back(anchor);
    }
}

void BM_SelfieDecode(benchmark::State& state)
{
    Fixture& f = fixture();
    const fs::path movie = f.selfieBundle / "video/selfie.mov";
    const auto ffmpeg = [&](int frames) {
        std::vector<std::string> args { "ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-threads", "1",
            "-filter_threads", "1", "-i", movie.string() };
        if (frames > 0)
            args.insert(args.end(), { "-frames:v", std::to_string(frames) });
        args.insert(args.end(), { "-an", "-vf", "scale=480:-2,hflip", "-f", "null", "-" });
        return childrenSeconds({ args }, 1);
    };
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        auto selfie = media::SelfieSource::open(f.selfieBundle, "video/selfie.mov", {}, 0);
        for (int i = 0; selfie && i < kSelfieFrames; ++i)
            benchmark::DoNotOptimize(selfie->frame(i / 30.0));
        const double ours = (threadCpuSeconds() - start) / kSelfieFrames;
        if (!selfie)
            state.SkipWithError("the selfie did not open");

        // One decoded frame stands for the command's start-up.
        const double anchor = std::max(1e-6, (ffmpeg(0) - ffmpeg(1)) / (kSelfieFrames - 1));
        state.SetIterationTime(ours);
        g_pairs["selfie decode 1080p to 480 px vs ffmpeg scale+hflip"].ours.push_back(ours);
        g_pairs["selfie decode 1080p to 480 px vs ffmpeg scale+hflip"].anchor.push_back(anchor);
    }
}

BENCHMARK(BM_QuickLook)->UseManualTime()->Iterations(kPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfieDecode)->UseManualTime()->Iterations(kPairs)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    fixture(); // making the fixtures is not timed
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [name, p] : g_pairs) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < p.ours.size() && i < p.anchor.size(); ++i)
            ratios.push_back(p.ours[i] / p.anchor[i]);
        if (ratios.empty())
            continue;
        std::printf("%s: ours %.3f ms, anchor %.3f ms (medians); ratio min %.2f median %.2f (goal: at most 1.50)\n",
            name.c_str(), median(p.ours) * 1e3, median(p.anchor) * 1e3, *std::min_element(ratios.begin(), ratios.end()),
            median(ratios));
    }
    return 0;
}
