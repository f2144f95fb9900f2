// Lesson thumbnails on one core, each against the outside commands doing the same work on the
// same files in the same run:
//   quick look with a valid cache  vs  sha256sum project.json + djpeg f1.jpg
//   selfie decode at 480 px        vs  ffmpeg -threads 1 -i selfie.mov -vf scale=480:-2,hflip -f null -
// Times are processor time (the machine may be busy): this thread's for ours, the finished
// children's for the anchors, whose start-up is taken out by subtracting a run of the same
// commands on a trivial input (an empty project file and a 1 × 1 JPEG; a one-frame decode).
// Pairs alternate A B A B; the summary prints min and median ratio ours / anchor (goal: at most 1.5).

#include "core/lesson/ProjectBundle.h"
#include "render/media/SelfieSource.h"
#include "render/thumbs/LessonThumbnailCache.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QLoggingCategory>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace glyphory;
namespace fs = std::filesystem;

namespace {

constexpr int kPairs = 6;
constexpr int kQuickRuns = 20; // quick looks per measurement
constexpr int kSelfieFrames = 150; // 5 s at 30 fps, 1920 × 1080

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
        viewports.reserve(6000);
        for (int i = 0; i < 6000; ++i)
            viewports.push_back({ i * 0.1, photoID, 1 + (i % 30) / 10.0, 0.5, 0.5 });
        p.viewport = viewports;
        ProjectBundle(bundle).save(p, {}, {});
        QLoggingCategory::setFilterRules(QStringLiteral("app.glyphory.studio.*.info=false"));
        if (LessonThumbnailCache::render(bundle, p.id, FlatThumbnailDrawer::factory()).source != "gif") {
            std::fprintf(stderr, "could not fill the thumbnail cache\n");
            std::exit(1);
        }
        emptyProject = work.path() / "empty.json";
        std::fclose(std::fopen(emptyProject.c_str(), "w"));
        tinyJpeg = work.path() / "tiny.jpg";
        QImage(1, 1, QImage::Format_RGB32).save(QString::fromStdString(tinyJpeg.string()));

        selfieBundle = work.path() / "Selfie.glyphory";
        fs::create_directories(selfieBundle / "video");
        if (!bench::runProgram({ "ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "lavfi",
                "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v", std::to_string(kSelfieFrames), "-c:v",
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

void BM_QuickLook(benchmark::State& state)
{
    Fixture& f = fixture();
    const fs::path frame = f.bundle / "cache/thumbnails-v2/f1.jpg";
    const fs::path project = f.bundle / "project.json";
    bool cached = true;
    const auto repeated = [](const std::vector<std::vector<std::string>>& commands) {
        std::vector<std::vector<std::string>> out;
        for (int i = 0; i < kQuickRuns; ++i)
            out.insert(out.end(), commands.begin(), commands.end());
        return out;
    };
    const auto full = repeated(
        { { "sha256sum", project.string() }, { "djpeg", "-outfile", "/dev/null", frame.string() } });
    const auto startUp = repeated({ { "sha256sum", f.emptyProject.string() },
        { "djpeg", "-outfile", "/dev/null", f.tinyJpeg.string() } });
    bench::runPairs(state,
        { "quick look (valid cache)", "sha256sum project.json + djpeg of the first frame", bench::Ratio::cost,
            1.5 },
        bench::cpuTimed(
            [&] { cached = LessonThumbnailCache::frames(f.bundle).source == "cache" && cached; }, kQuickRuns),
        [&] {
            const double s = bench::commandsCpuWorkSeconds(full, startUp);
            return s < 0 ? s : s / kQuickRuns;
        });
    if (!cached)
        state.SkipWithError("the quick look missed the cache");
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
        return args;
    };
    bool opened = true;
    bench::runPairs(
        state,
        { "selfie decode 1080p to 480 px, per frame", "ffmpeg -threads 1 scale=480:-2,hflip",
            bench::Ratio::cost, 1.5 },
        [&] {
            const double start = bench::threadCpuSeconds();
            auto selfie = media::SelfieSource::open(f.selfieBundle, "video/selfie.mov", {}, 0);
            opened = selfie && opened;
            for (int i = 0; selfie && i < kSelfieFrames; ++i)
                benchmark::DoNotOptimize(selfie->frame(i / 30.0));
            return (bench::threadCpuSeconds() - start) / kSelfieFrames;
        },
        [&] {
            // One decoded frame stands for the command's start-up.
            const double s = bench::commandsCpuWorkSeconds({ ffmpeg(0) }, { ffmpeg(1) });
            return s < 0 ? s : s / (kSelfieFrames - 1);
        });
    if (!opened)
        state.SkipWithError("the selfie did not open");
}

BENCHMARK(BM_QuickLook)->Apply([](auto* b) { bench::pairs(b, kPairs); });
BENCHMARK(BM_SelfieDecode)->Apply([](auto* b) { bench::pairs(b, kPairs); });

} // namespace

int main(int argc, char** argv)
{
    fixture(); // making the fixtures is not timed
    return bench::runBenchmarks(argc, argv);
}
