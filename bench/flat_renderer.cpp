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
#include <cstring>
#include <iterator>
#include <vector>

namespace glyphory {
namespace {

FrameState panningFrame()
{
    FrameState f;
    f.t = 5;
    f.layout.photoPane = QRectF(0, 0, 1920, 1080);
    f.layout.photoRect = QRectF(0, 0, 1920, 1080);
    f.viewport = ViewportSample { 0, {}, 2, 0.5, 0.5 };
    for (int i = 0; i < 6; ++i)
        f.viewportMotion.push_back(ViewportSample { 0, {}, 2 + 0.01 * i, 0.5 + 0.002 * (i - 2.5), 0.5 });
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
    return bench::secondsSince(t0) / 2; // each copy reads and writes: 14 passes, halved to 7
}

double ffmpegSeconds(int frames, bool mix)
{
    std::vector<std::string> args { "ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
        "testsrc2=s=2880x1620", "-frames:v", std::to_string(frames) };
    if (mix) {
        args.push_back("-vf");
        args.push_back("tmix=frames=6");
    }
    for (const char* a : { "-f", "null", "-" })
        args.emplace_back(a);
    const auto t0 = std::chrono::steady_clock::now();
    if (!bench::runProgram(args, true))
        return -1;
    return bench::secondsSince(t0);
}

// tmix per frame: the extra time of 60 more frames with the filter, less the same without it.
double tmixPerFrame()
{
    const double runs[] = { ffmpegSeconds(70, true), ffmpegSeconds(10, true), ffmpegSeconds(70, false),
        ffmpegSeconds(10, false) };
    if (*std::min_element(std::begin(runs), std::end(runs)) < 0)
        return -1;
    return std::max(1e-6, ((runs[0] - runs[1]) - (runs[2] - runs[3])) / 60);
}

void BM_SettledMemoHit(benchmark::State& state)
{
    FlatRenderer renderer;
    FrameState f = panningFrame();
    f.viewportMotion.clear();
    QImage photo(640, 360, QImage::Format_ARGB32_Premultiplied);
    photo.fill(Qt::darkCyan);
    f.photo = photo;
    const RenderCanvas canvas { 1920, 1080, 30, 2 };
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

void BM_SixCopyBlur_vs_Tmix(benchmark::State& state)
{
    bench::runPairs(state,
        { "six-copy blur 2880x1620", "ffmpeg tmix=frames=6 per frame", bench::Ratio::cost, 1.5 }, blurSeconds,
        tmixPerFrame);
}

void BM_SixCopyBlur_vs_MemoryFloor(benchmark::State& state)
{
    bench::runPairs(state,
        { "six-copy blur 2880x1620", "7 passes over the frame (the memory floor)", bench::Ratio::cost },
        blurSeconds, floorSeconds);
}

BENCHMARK(BM_SettledMemoHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SixCopyBlur_vs_Tmix)->Apply([](auto* b) { bench::pairs(b, 6); });
BENCHMARK(BM_SixCopyBlur_vs_MemoryFloor)->Apply([](auto* b) { bench::pairs(b, 6); });

} // namespace
} // namespace glyphory

int main(int argc, char** argv)
{
    return glyphory::bench::runBenchmarks(argc, argv);
}
