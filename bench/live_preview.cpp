// The live preview's two hot paths.
// (a) One frame of the source pane, 1600x1000 points at scale 2 (3200x2000 pixels): a photo,
//     300 vector strokes of 100 points each and the magnifier lens (picture and strokes again,
//     magnified), as the pane draws it every 33 ms while a dashed or pointer stroke is shown
//     (its still ink kept between frames, as the pane keeps it).
//     No tool does the same job, so the anchor is the physical budget: a quarter of a 33 ms tick
//     (8 ms) per frame; goal: at most 1x the budget.
// (b) Live frames of a 1080p30 H.264 clip asked for at the 30 Hz grid, through the preview's
//     decoder (one worker thread, one reader reading on), against
//         ffmpeg -threads 1 -i clip -f null -
//     on the same clip in the same run, its start-up taken off. Goal: at least 30 frames a second
//     sustained (speed ratio printed against the command line); the median wait for one frame
//     is printed beside it (goal at most 15 ms).

#include "studio/screens/preview/LivePanes.h"
#include "studio/screens/preview/VideoPreviewFrames.h"

#include "bench/support/BenchSupport.h"

#include <QGuiApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

using namespace glyphory;
namespace fs = std::filesystem;

constexpr double budget = 0.008;
constexpr int framesPerRun = 10;
constexpr int clipFrames = 300;

const fs::path& workDir()
{
    static const bench::WorkFolder dir("glyphory-bench-live");
    return dir.path();
}

studio::live::SourcePaneScene paneScene()
{
    studio::live::SourcePaneScene scene;
    QImage photo(2048, 1280, QImage::Format_RGB32);
    photo.fill(QColor(90, 120, 150));
    QPainter(&photo).fillRect(0, 0, 1024, 640, QColor(200, 160, 90));
    scene.picture = photo;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    const char* colours[] = { "#D55E00", "#0072B2", "#009E73", "#000000" };
    for (int i = 0; i < 300; ++i) {
        const double cx = 0.1 + 0.8 * u(rng), cy = 0.1 + 0.8 * u(rng), phase = 6.283 * u(rng);
        std::vector<StrokePoint> points;
        for (int k = 0; k < 100; ++k) {
            const double s = k / 99.0, a = phase + 12.566 * s;
            points.push_back(
                { i + s, cx + (s - 0.5) * 0.08 + 0.01 * std::cos(a), cy + 0.015 * std::sin(a), 0.6, {}, {} });
        }
        auto stroke = Stroke::make(Uuid::random(), Uuid::random(), std::move(points), ColourRole::neutral,
            { "pen", 0.002, 1, std::string(colours[i % 4]) }, StrokeOrigin::iPadApp, false, PhotoPane {});
        scene.strokes.push_back(std::make_shared<Stroke>(std::move(stroke)));
    }
    scene.source = studio::live::sourceRect(QSizeF(2048, 1280), QSizeF(1600, 1000), false);
    scene.magnifier = MagnifierSample { 0, true, 0.45, 0.5, 0.08, 2 };
    return scene;
}

void BM_SourcePaneFrame_vs_Budget(benchmark::State& state)
{
    static const auto scene = paneScene();
    static studio::live::LensShadow shadow;
    static studio::live::StillInkCache stillInk; // as the pane holds it between frames
    static QImage target(3200, 2000, QImage::Format_ARGB32_Premultiplied);
    studio::live::StrokeLayerContext ink;
    ink.pixelScale = 2;
    ink.wallClock = 10;
    ink.stillInk = &stillInk;
    const auto frame = [&] {
        target.fill(Qt::transparent);
        QPainter p(&target);
        p.scale(2, 2);
        studio::live::drawSourcePane(p, scene, QSizeF(1600, 1000), ink, shadow);
    };
    bench::runPairs(state,
        { "source pane frame 1600x1000 pt at scale 2, 300 strokes x 100 points and the lens, "
                + std::to_string(framesPerRun) + " frames",
            "the 8 ms budget", bench::Ratio::cost, 1.0 },
        bench::timed([&] {
            for (int i = 0; i < framesPerRun; ++i)
                frame();
        }),
        [] { return budget * framesPerRun; });
}
BENCHMARK(BM_SourcePaneFrame_vs_Budget)->Apply([](auto* b) { bench::pairs(b); });

const fs::path& clip()
{
    static const fs::path file = [] {
        fs::path f = workDir() / "clip.mp4";
        if (!bench::runProgram(
                { "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=30", "-frames:v", std::to_string(clipFrames), "-c:v",
                    "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "60", f.string() },
                true)) {
            std::fprintf(stderr, "could not make the clip\n");
            std::exit(1);
        }
        return f;
    }();
    return file;
}

std::vector<double> g_waits;

// Every frame of the clip asked for in turn, each waited for, from a fresh decoder.
double liveFrames()
{
    const auto start = std::chrono::steady_clock::now();
    studio::VideoPreviewDecoder decoder;
    for (int i = 0; i < clipFrames; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        auto future = decoder.frame(clip(), i / 30.0);
        future.waitForFinished();
        benchmark::DoNotOptimize(future.result());
        g_waits.push_back(bench::secondsSince(asked));
    }
    return bench::secondsSince(start);
}

void BM_LiveVideoFrames_vs_FfmpegCommandLine(benchmark::State& state)
{
    const std::vector<std::string> command = { "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
        "-threads", "1", "-i", clip().string(), "-f", "null", "-" };
    bench::Comparison comparison { "1080p30 H.264 live frames at the 30 Hz grid, "
            + std::to_string(clipFrames) + " frames",
        "ffmpeg -threads 1 -f null", bench::Ratio::speed, 0 };
    comparison.items = clipFrames;
    comparison.itemsName = "frames";
    comparison.goalItemsPerSecond = 30;
    bench::runPairs(state, comparison, liveFrames, [&] {
        return bench::commandWorkSeconds(command, { "ffmpeg", "-nostdin", "-hide_banner", "-version" });
    });
}
BENCHMARK(BM_LiveVideoFrames_vs_FfmpegCommandLine)->Apply([](auto* b) { bench::pairs(b); });

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rc = bench::runBenchmarks(argc, argv);
    if (!g_waits.empty()) {
        std::sort(g_waits.begin(), g_waits.end());
        std::printf("live frame wait: min %.2f ms, median %.2f ms (goal: median at most 15 ms)\n",
            g_waits.front() * 1e3, g_waits[g_waits.size() / 2] * 1e3);
    }
    return rc;
}
