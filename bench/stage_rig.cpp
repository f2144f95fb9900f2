// The stage rig on the processor at 1080p, one core: three kernels against the ffmpeg filter
// doing the same job on the same size in the same run, and a typical open-book rig frame.
//   warp     1920x1080 perspective resample   vs  -vf perspective=…:sense=destination (gbrap)
//   blur     Gaussian sigma 30 on 1100x620    vs  -vf gblur=sigma=30 (gbrap)
//   sharpen  luma sharpen of a 1080p frame    vs  -vf unsharp=5:5:0.4 (yuv444p)
// Times are processor time on one core (the machine may be busy with other work). Each pair
// times ours (mean of several runs) and then the anchor, whose per-frame time is the difference
// between ffmpeg runs with and without the filter over the same generated frames (so start-up
// and frame generation cancel out); ffmpeg runs with one thread. The summary prints the min and
// median ratio ours / ffmpeg per kernel (goal: at most 1.5), and the rig frame's median rate
// (goal: at least 30 frames per second, 33 ms a frame) beside libx264 encoding the same frame.

#include "render/stage/DepthCompositor.h"
#include "render/stage/rig/CpuBackend.h"
#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"
#include "render/stage/rig/StageRig.h"
#include "render/video/PixelBufferPool.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QPainter>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

using namespace glyphory;

namespace {

constexpr int kPairs = 6;
constexpr int kOursRuns = 8;

RowPool& onePool()
{
    static RowPool pool(1);
    return pool;
}

QImage picture(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgb((x * 255 / w + (y & 7) * 3) & 255, (y * 255 / h) & 255, ((x + y) / 3) & 255);
    }
    QPainter p(&image);
    p.setBrush(QColor(250, 250, 240));
    p.drawEllipse(QPointF(w * 0.3, h * 0.4), w * 0.1, h * 0.15);
    return image;
}

// Processor seconds per frame of an ffmpeg filter, start-up and frame generation taken out.
double ffmpegFilterSeconds(const std::string& source, const std::string& filter, int frames)
{
    const auto command = [&](const std::string& vf) {
        return std::vector<std::string> { "ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-threads",
            "1", "-filter_threads", "1", "-f", "lavfi", "-i", source, "-frames:v", std::to_string(frames),
            "-vf", vf, "-f", "null", "-" };
    };
    const double s = bench::commandsCpuWorkSeconds({ command(filter) }, { command("null") });
    return s < 0 ? s : s / frames;
}

// A kernel against its ffmpeg filter, at most 1.5 times its processor time.
void kernelPairs(benchmark::State& state, const std::string& what, const std::string& filter,
    const std::function<void()>& ours, const bench::TimedRun& anchor)
{
    bench::runPairs(state, { what, "ffmpeg " + filter + ", one thread", bench::Ratio::cost, 1.5 },
        bench::cpuTimed(ours, kOursRuns), anchor);
}

// A perspective close to the whole frame, and the corners ffmpeg gets for it.
Mat4 benchPerspective(std::string& corners)
{
    const Mat4 h
        = (Mat4::translation(-960, -540, 0) * Mat4::rotation(0.35, 0, 1, 0) * Mat4::rotation(0.12, 1, 0, 0)
            * Mat4::perspective(1600) * Mat4::scale(1.12, 1.12, 1) * Mat4::translation(960, 540, 0))
              .flattened();
    corners.clear();
    const char* names[4][2] = { { "x0", "y0" }, { "x1", "y1" }, { "x2", "y2" }, { "x3", "y3" } };
    const double uv[4][2] = { { 0, 0 }, { 1920, 0 }, { 0, 1080 }, { 1920, 1080 } };
    for (int i = 0; i < 4; ++i) {
        double x, y, w;
        h.project(uv[i][0], uv[i][1], x, y, w);
        char text[96];
        std::snprintf(text, sizeof text, "%s%s=%.3f:%s=%.3f", i ? ":" : "", names[i][0], x, names[i][1], y);
        corners += text;
    }
    return h;
}

void BM_Warp(benchmark::State& state)
{
    const QImage src = picture(1920, 1080);
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    CpuBackend backend(onePool());
    std::string corners;
    const Mat4 h = benchPerspective(corners);
    kernelPairs(
        state, "warp 1920x1080", "perspective",
        [&] {
            target.fill(0);
            backend.warp(target, target.rect(), src, h, 1.0);
        },
        [&] {
            return ffmpegFilterSeconds("color=c=0x808080:s=1920x1080:r=30,format=gbrap",
                "perspective=" + corners + ":interpolation=linear:sense=destination", 40);
        });
}

void BM_Blur(benchmark::State& state)
{
    const QImage src = picture(1100, 620);
    kernelPairs(
        state, "blur sigma 30 1100x620", "gblur",
        [&] { benchmark::DoNotOptimize(kernels::gaussianBlur(src, 30, onePool())); },
        [] {
            return ffmpegFilterSeconds(
                "color=c=0x808080:s=1100x620:r=30,format=gbrap", "gblur=sigma=30", 120);
        });
}

void BM_Sharpen(benchmark::State& state)
{
    const QImage src = picture(1920, 1080);
    QImage frame = src.copy();
    kernelPairs(
        state, "sharpen 1920x1080", "unsharp", [&] { DepthCompositor::sharpen(frame, 1080, onePool()); },
        [] {
            return ffmpegFilterSeconds(
                "color=c=0x808080:s=1920x1080:r=30,format=yuv444p", "unsharp=5:5:0.4", 80);
        });
}

// A typical open-book frame: the photo card turned on its swaying wall with rounded corners
// and a shadow, its glow and floor reflection, the vignette and the jittering grain. The image
// effects are memoised across frames as they are for a still photo; the wall moves every
// frame, so the planes are resampled every frame (argument 1) or stand still (argument 0).
void BM_RigFrame(benchmark::State& state)
{
    const QImage photo = picture(1100, 620);
    const bool sway = state.range(0) == 1;
    int frame = 0;
    const auto pose = [&](StageEffects& c, StageRig& rig, const RenderLayers&, const RenderCanvas&, double) {
        ++frame;
        const QRectF cardFrame(410, 190, 1100, 620);
        const double yaw = -16 + (sway ? 1.5 * std::sin(frame * 0.1) : 0);
        const Mat4 wall = Mat4::rotation(yaw * std::numbers::pi / 180, 0, 1, 0);
        for (RigLayer* l : { rig.world, rig.overlay, rig.cleanNotes, rig.presenter })
            l->sublayerTransform = Mat4::perspective(1600);
        const auto placePlane = [](RigLayer* pose, RigLayer* image, QRectF frame, const Mat4& t) {
            pose->bounds = QRectF(0, 0, frame.width(), frame.height());
            pose->position = frame.center();
            pose->transform = t;
            image->bounds = pose->bounds;
            image->position = QPointF(frame.width() / 2, frame.height() / 2);
        };
        placePlane(rig.cardPose, rig.card, cardFrame, wall);
        rig.card->contents
            = c.cardFace(photo, std::nullopt, cardFrame.size(), 36, 0).image.value_or(QImage());
        rig.card->shadow.opacity = 0.5;
        rig.card->shadow.radius = 24;
        rig.card->shadow.offset = QPointF(0, -14);
        const double m = 0.35 * cardFrame.width();
        placePlane(rig.glowPose, rig.glow, cardFrame.adjusted(-m, -m, m, m), wall);
        rig.glow->contents = c.cardGlow(photo).value_or(QImage());
        rig.glow->opacity = 0.8;
        placePlane(rig.reflectionPose, rig.reflection, cardFrame.translated(0, 624), wall);
        rig.reflection->contents = c.cardReflection(photo, cardFrame).value_or(QImage());
        rig.reflection->opacity = 0.6;
        // Keep the overlays fixed to the canvas whatever the perspective.
        Mat4 inverse;
        if (Mat4::perspective(1600).invert(inverse))
            rig.vignette->transform = rig.grain->transform = inverse;
        const int k = frame % 64;
        rig.grain->contentsRect = QRectF(
            (9 * k % 64) / 63.0 * 64 / 1984, (23 * k % 64) / 63.0 * 64 / 1144, 1920.0 / 1984, 1080.0 / 1144);
    };
    DepthCompositor compositor(false, onePool(), pose);
    RenderCanvas canvas;
    canvas.width = 1920;
    canvas.height = 1080;
    canvas.scale = 1;
    PixelBuffer buffer(1920, 1080);
    const RenderLayers layers;
    bench::Comparison c { std::string("open-book rig frame 1920x1080 (")
            + (sway ? "swaying wall" : "still wall") + "), one core",
        "libx264 veryfast encoding a 1080p frame, one thread", bench::Ratio::cost };
    c.items = 1;
    c.itemsName = "frames";
    c.goalItemsPerSecond = 30;
    bench::runPairs(state, c,
        bench::cpuTimed([&] { compositor.render(layers, buffer, canvas, false, 1.0); }, kOursRuns),
        bench::x264FrameCpuSeconds);
}

BENCHMARK(BM_Warp)->Apply([](auto* b) { bench::pairs(b, kPairs); });
BENCHMARK(BM_Blur)->Apply([](auto* b) { bench::pairs(b, kPairs); });
BENCHMARK(BM_Sharpen)->Apply([](auto* b) { bench::pairs(b, kPairs); });
BENCHMARK(BM_RigFrame)->Arg(1)->Arg(0)->Apply([](auto* b) { bench::pairs(b, kPairs); });

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks(argc, argv);
}
