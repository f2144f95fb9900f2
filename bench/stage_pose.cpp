// A whole stage frame at 1080p on one core: the frame's layers, the stage pose and the rig
// drawn into the writer's buffer, for each look, with a still photo card and with a video card.
//   photo  the layers stay the same from frame to frame (the flat renderer's caches answer),
//          so the card, glow and reflection memos hold; only the idle sway moves the walls
//   video  every frame brings a new video frame on the card and a new camera picture, so the
//          layers are drawn anew and every card memo is dropped
// Export sharpening is not included (bench_stage_rig measures it on its own).
// Each pair times ours (processor time of this thread, mean of several frames) and then the
// anchor: libx264 (preset veryfast, one thread) encoding 1080p frames, its processor time per
// frame being the difference between ffmpeg runs with and without the encode over the same
// generated frames. Pairs alternate A B A B; the end prints per look and card the min and
// median frame time (goal: at most 33 ms, real time at 30 fps for one producer thread) and the
// min and median ratio to the encode (below 1: compositing keeps up with the encoder).
// GLYPHORY_PROFILE=1 adds the table of the frames' laps.

#include "render/stage/DepthCompositor.h"
#include "render/stage/pose/StagePose.h"
#include "render/stage/rig/RowPool.h"
#include "render/video/PixelBufferPool.h"
#include "render/video/RenderProfile.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

using namespace glyphory;

namespace {

constexpr int kPairs = 6;
constexpr int kFramesPerRun = 8;
constexpr int kAnchorFrames = 24;

RowPool& onePool()
{
    static RowPool pool(1);
    return pool;
}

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

// Processor seconds per 1080p frame of libx264 veryfast on one thread.
double x264FrameSeconds()
{
    const auto run = [](bool encode) {
        std::vector<std::string> args { "ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-threads", "1",
            "-filter_threads", "1", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-frames:v",
            std::to_string(kAnchorFrames), "-pix_fmt", "yuv420p" };
        if (encode)
            args.insert(args.end(), { "-c:v", "libx264", "-preset", "veryfast", "-x264-params", "threads=1" });
        args.insert(args.end(), { "-f", "null", "-" });
        const double start = childrenCpuSeconds();
        return bench::runProgram(args) ? childrenCpuSeconds() - start : -1.0;
    };
    const double with = run(true), without = run(false);
    if (with < 0 || without < 0)
        return -1;
    return std::max(1e-6, (with - without) / kAnchorFrames);
}

QImage picture(int w, int h, int seed)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgb((x * 255 / w + seed) & 255, (y * 255 / h) & 255, ((x + y + seed) / 3) & 255);
    }
    return image;
}

QImage canvasImage()
{
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The layers of one frame as the flat renderer would hand them over: the picture in its pane
// on a canvas-sized base, a paper plate and a line of ink on the note page, the camera picture
// and three floating strokes.
struct FrameMaker {
    PaneLayout layout;
    QImage plate, ink, photo, camera;
    std::vector<QImage> videoFrames, cameraFrames; // a few decoded frames, handed over in turn
    std::vector<StrokeLayer> strokes;
    Uuid video = Uuid::random();

    FrameMaker()
    {
        layout.photoPane = QRectF(0, 0, 1190, 1080);
        layout.notePane = QRectF(1190, 0, 730, 1080);
        layout.photoRect = QRectF(55, 143, 1080, 810);
        layout.pageRect = QRectF(1250, 90, 610, 813);
        layout.notePageAspect = 0.75;
        plate = canvasImage();
        QPainter(&plate).fillRect(layout.pageRect, QColor(250, 248, 240));
        ink = canvasImage();
        {
            QPainter p(&ink);
            p.setPen(QPen(QColor(20, 40, 160), 5));
            p.drawLine(QPointF(1300, 200), QPointF(1700, 600));
        }
        photo = picture(1080, 810, 0);
        camera = picture(640, 480, 40);
        for (int i = 0; i < 4; ++i) {
            videoFrames.push_back(picture(1080, 810, 16 * i));
            cameraFrames.push_back(picture(640, 480, 40 + 16 * i));
        }
        for (int i = 0; i < 3; ++i) {
            StrokeLayer s;
            s.rect = QRectF(300 + 120 * i, 400, 200, 120);
            s.image = QImage(200, 120, QImage::Format_ARGB32_Premultiplied);
            s.image.fill(Qt::transparent);
            QPainter(&s.image).fillRect(QRectF(10, 50, 180, 12), QColor(230, 60, 30));
            s.rise = 0.5 + 0.2 * i;
            s.floats = true;
            strokes.push_back(s);
        }
    }

    RenderLayers make(StageStyle style, bool videoCard, int frame) const
    {
        RenderLayers L;
        L.t = frame / 30.0;
        L.layout = layout;
        L.stageStyle = style;
        L.notesBackgroundPlate = plate;
        L.noteInk = ink;
        L.photoInkStrokes = strokes;
        L.base = canvasImage();
        QImage shown = photo, cam = camera;
        if (videoCard) {
            // A new decoded frame on the card and from the camera (a fresh copy, as a decoder
            // hands over a new buffer every frame).
            shown = videoFrames[std::size_t(frame) % videoFrames.size()].copy();
            cam = cameraFrames[std::size_t(frame) % cameraFrames.size()].copy();
            L.videoFrame = VideoFrameKey { video, frame };
        }
        QPainter(&L.base).drawImage(*layout.photoRect, shown);
        L.selfie = cam;
        return L;
    }
};

struct Series {
    std::vector<double> ours, anchor;
};
std::map<std::string, Series> g_series;

void BM_StageFrame(benchmark::State& state)
{
    const auto style = StageStyle(state.range(0));
    const bool video = state.range(1) == 1;
    const std::string name = std::string(style == StageStyle::flat ? "flat" : style == StageStyle::openBook ? "openBook" : "dolly")
        + (video ? ", video card" : ", photo card");
    const FrameMaker maker;
    DepthCompositor compositor(false, onePool(), stagePose(GeometryLineSink()));
    RenderCanvas canvas;
    canvas.width = 1920;
    canvas.height = 1080;
    canvas.scale = 1;
    PixelBuffer buffer(1920, 1080);
    int frame = 0;
    std::optional<RenderLayers> still;
    const auto oneFrame = [&] {
        ++frame;
        if (video || !still)
            still = maker.make(style, video, frame);
        else
            still->t = frame / 30.0; // the idle sway turns the walls
        if (!compositor.render(*still, buffer, canvas, false, 1.0))
            state.SkipWithError("the frame was not drawn");
    };
    for (auto _ : state) {
        oneFrame(); // warm
        const double start = threadCpuSeconds();
        for (int i = 0; i < kFramesPerRun; ++i)
            oneFrame();
        const double ours = (threadCpuSeconds() - start) / kFramesPerRun;
        const double anchor = x264FrameSeconds();
        state.SetIterationTime(ours);
        g_series[name].ours.push_back(ours);
        g_series[name].anchor.push_back(anchor);
    }
}

BENCHMARK(BM_StageFrame)
    ->ArgsProduct({ { int(StageStyle::flat), int(StageStyle::openBook), int(StageStyle::dolly) }, { 0, 1 } })
    ->UseManualTime()
    ->Iterations(kPairs)
    ->Unit(benchmark::kMillisecond);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With GLYPHORY_PROFILE=1, where the frames spent their time.
    if (RenderProfile::enabled())
        RenderProfile::report();
    for (const auto& [name, s] : g_series) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < s.ours.size() && i < s.anchor.size(); ++i)
            if (s.anchor[i] > 0)
                ratios.push_back(s.ours[i] / s.anchor[i]);
        std::printf("stage frame 1920x1080 (%s), one core: min %.2f ms, median %.2f ms (goal: at most 33 ms)",
            name.c_str(), *std::min_element(s.ours.begin(), s.ours.end()) * 1e3, median(s.ours) * 1e3);
        if (ratios.empty())
            std::printf("; the libx264 anchor did not run\n");
        else
            std::printf("; libx264 veryfast %.2f ms per frame (median), ratio min %.2f median %.2f\n",
                median(s.anchor) * 1e3, *std::min_element(ratios.begin(), ratios.end()), median(ratios));
    }
    return 0;
}
