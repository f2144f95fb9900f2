// The flat renderer: a settled frame answered from the whole-frame memo, and the six-copy
// motion blur of a 2880 × 1620 base raster (a 1920 × 1080 canvas at scale 2, capped to 1.5).
// Anchors, interleaved with ours in pairs: ffmpeg's tmix averaging six frames of testsrc2 at the
// same size (its start-up and the test source's own cost taken off, per frame), and the memory
// floor of seven passes over the frame (six reads and a write).

#include "bench/support/BenchSupport.h"

#include "render/flat/BaseMotion.h"
#include "render/flat/FlatRenderer.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace glyphory {
namespace {

FrameState panningFrame()
{
    FrameState f;
    f.t = 5;
    f.layout.photoPane = QRectF(0, 0, 1920, 1080);
    f.layout.photoRect = QRectF(0, 0, 1920, 1080);
    f.viewport = ViewportSample{0, {}, 2, 0.5, 0.5};
    for (int i = 0; i < 6; ++i)
        f.viewportMotion.push_back(ViewportSample{0, {}, 2 + 0.01 * i, 0.5 + 0.002 * (i - 2.5), 0.5});
    return f;
}

const QImage& baseRaster()
{
    static const QImage image = [] {
        QImage im(2880, 1620, QImage::Format_ARGB32_Premultiplied);
        im.fill(Qt::black);
        QPainter p(&im);
        for (int i = 0; i < 144; ++i)
            p.fillRect(QRectF(20 * i, 0, 10, 1620), QColor(255, (37 * i) % 256, (91 * i) % 256));
        return im;
    }();
    return image;
}

double blurSeconds()
{
    const FrameState f = panningFrame();
    const auto t0 = std::chrono::steady_clock::now();
    QImage out = flat::applyBaseMotion(baseRaster(), f, f.layout.photoPane, QRectF(0, 0, 1920, 1080));
    const double s = bench::secondsSince(t0);
    benchmark::DoNotOptimize(out);
    return s;
}

double floorSeconds()
{
    static std::vector<char> dst(std::size_t(baseRaster().sizeInBytes()));
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 7; ++i) {
        std::memcpy(dst.data(), baseRaster().constBits(), dst.size());
        benchmark::ClobberMemory();
    }
    return bench::secondsSince(t0) / 2;  // each copy reads and writes: 14 passes, halved to 7
}

double ffmpegSeconds(int frames, bool mix)
{
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "testsrc2=s=2880x1620", "-frames:v", std::to_string(frames)};
    if (mix) {
        args.push_back("-vf");
        args.push_back("tmix=frames=6");
    }
    for (const char* a : {"-f", "null", "-"})
        args.emplace_back(a);
    const auto t0 = std::chrono::steady_clock::now();
    if (!bench::runProgram(args, true))
        return -1;
    return bench::secondsSince(t0);
}

// tmix per frame: the extra time of 60 more frames with the filter, less the same without it.
double tmixPerFrame()
{
    const double with = ffmpegSeconds(70, true) - ffmpegSeconds(10, true);
    const double without = ffmpegSeconds(70, false) - ffmpegSeconds(10, false);
    return (with - without) / 60;
}

void BM_SettledMemoHit(benchmark::State& state)
{
    FlatRenderer renderer;
    FrameState f = panningFrame();
    f.viewportMotion.clear();
    QImage photo(640, 360, QImage::Format_ARGB32_Premultiplied);
    photo.fill(Qt::darkCyan);
    f.photo = photo;
    const RenderCanvas canvas{1920, 1080, 30, 2};
    renderer.layers(f, canvas);
    FlatRenderer::Report report;
    for (auto _ : state) {
        f.t += 1.0 / 30;
        auto l = renderer.layers(f, canvas, &report);
        benchmark::DoNotOptimize(l);
    }
    if (!report.memoHit)
        state.SkipWithError("the settled frame missed the memo");
}

void BM_SixCopyBlur2880x1620(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(blurSeconds());
}

BENCHMARK(BM_SettledMemoHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SixCopyBlur2880x1620)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace
}  // namespace glyphory

int main(int argc, char** argv)
{
    using namespace glyphory;
    benchmark::Initialize(&argc, argv);
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (ffmpegSeconds(1, true) < 0) {
        std::printf("ffmpeg is not available; no anchor.\n");
        return 0;
    }
    std::vector<double> ratios, floorRatios;
    for (int pair = 0; pair < 6; ++pair) {
        const double ours = blurSeconds();
        const double tmix = tmixPerFrame();
        const double floor = floorSeconds();
        ratios.push_back(ours / tmix);
        floorRatios.push_back(ours / floor);
        std::printf("pair %d: six-copy blur %.2f ms, ffmpeg tmix %.2f ms per frame, 7 passes over the frame %.2f ms\n",
                    pair + 1, ours * 1e3, tmix * 1e3, floor * 1e3);
    }
    std::printf("six-copy blur / ffmpeg tmix: min %.2fx, median %.2fx (goal: within 1.5x)\n",
                *std::min_element(ratios.begin(), ratios.end()), median(ratios));
    std::printf("six-copy blur / memory floor: min %.2fx, median %.2fx (for information)\n",
                *std::min_element(floorRatios.begin(), floorRatios.end()), median(floorRatios));
    return 0;
}
