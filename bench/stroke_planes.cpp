// Stroke planes and the magnifier glass.
//
// Planes: 300 photo strokes on a 1920 × 1080 canvas at scale 2. The first frame draws every
// plane and merges the older ones; a steady frame (nothing new) should cost no more than drawing
// one plane, which is the anchor: the same renderer drawing a frame that holds one stroke.
// Glass: the pass over a 512-pixel lens against the memory floor of its work, a plain gather of
// as many pixels (every pixel inside the circle) through the green channel's offsets.

#include "bench/support/BenchSupport.h"

#include "render/flat/LoupeGlass.h"
#include "render/flat/StrokePlanes.h"

#include <QImage>

#include <cstring>
#include <vector>

namespace glyphory {
namespace {

constexpr int kStrokes = 300;
const RenderCanvas kCanvas { 1920, 1080, 30, 2 };

VisibleStroke stroke(int i)
{
    VisibleStroke v;
    Stroke& s = v.stroke;
    s.id = Uuid::random();
    s.sourceID = Uuid::random();
    s.tStart = i;
    s.tEnd = i + 0.8;
    s.style.penID = "pen";
    s.style.width = 0.003;
    s.style.opacity = 1;
    s.style.colorHex = "#202020";
    s.pane = PhotoPane {};
    const double x = 0.04 + 0.9 * ((i * 37) % 100) / 100.0, y = 0.05 + 0.85 * ((i * 61) % 100) / 100.0;
    for (int k = 0; k < 40; ++k)
        s.points.push_back(StrokePoint { i + 0.02 * k, x + 0.0015 * k, y + 0.02 * std::sin(k * 0.3), 0.8 });
    v.progress = 1;
    return v;
}

FrameState frame(int strokes)
{
    FrameState f;
    f.t = kStrokes + 1;
    f.sourceID = Uuid::random();
    f.layout.photoPane = QRectF(0, 0, 1280, 1080);
    f.layout.photoRect = QRectF(80, 60, 1120, 840);
    for (int i = 0; i < strokes; ++i)
        f.photoStrokes.push_back(stroke(i));
    return f;
}

const FrameState& lesson()
{
    static const FrameState f = frame(kStrokes);
    return f;
}

void BM_FirstFrame300Strokes(benchmark::State& state)
{
    for (auto _ : state) {
        flat::StrokePlanes planes(false);
        auto out = planes.planes(lesson(), kCanvas, 2);
        benchmark::DoNotOptimize(out);
    }
}

void BM_SteadyFrame_vs_OnePlane(benchmark::State& state)
{
    flat::StrokePlanes steady(false);
    steady.planes(lesson(), kCanvas, 2);
    FrameState one = lesson();
    one.photoStrokes.resize(1);
    bench::runPairs(state,
        { "steady frame of 300 photo strokes", "drawing the plane of one stroke", bench::Ratio::cost, 1 },
        bench::timed([&] {
            auto out = steady.planes(lesson(), kCanvas, 2);
            benchmark::DoNotOptimize(out);
        }),
        bench::timed([&] {
            flat::StrokePlanes fresh(false);
            auto out = fresh.planes(one, kCanvas, 2);
            benchmark::DoNotOptimize(out);
        }));
}

struct Lens {
    QImage image { 512, 512, QImage::Format_ARGB32_Premultiplied };
    flat::LoupeGlass glass;
    // The anchor's tables: per pixel inside the circle, its own index and the index of the pixel
    // its green channel shows.
    std::vector<std::int32_t> dst, src;
    std::vector<std::uint32_t> gathered = std::vector<std::uint32_t>(512 * 512);

    Lens()
    {
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
                image.setPixel(x, y, qRgb(x / 2, y / 2, (x ^ y) & 255));
        glass.apply(image, QPointF(-1, -1)); // tables built outside the timing
        const auto lut = *flat::GlassLUT::make(512, 512 * 4);
        std::vector<std::int32_t> shows(512 * 512, -1);
        std::size_t entry = 0;
        for (const auto& s : lut.bent)
            for (int x = s.first; x < s.end; ++x)
                shows[std::size_t(s.row) * 512 + x] = lut.srcG[entry++] / 4;
        for (const auto* spans : { &lut.hazed, &lut.clear })
            for (const auto& s : *spans)
                for (int x = s.first; x < s.end; ++x)
                    shows[std::size_t(s.row) * 512 + x] = s.row * 512 + x;
        for (std::size_t p = 0; p < shows.size(); ++p)
            if (shows[p] >= 0) {
                dst.push_back(std::int32_t(p));
                src.push_back(shows[p]);
            }
    }
};

void BM_GlassPass512_vs_Gather(benchmark::State& state)
{
    static Lens lens;
    bench::runPairs(state,
        { "loupe glass pass, 512-pixel lens", "plain gather of as many pixels", bench::Ratio::cost, 2 },
        bench::timed([&] { lens.glass.apply(lens.image, QPointF(-300, -500)); }), bench::timed([&] {
            const auto* src = reinterpret_cast<const std::uint32_t*>(lens.image.constBits());
            std::uint32_t* out = lens.gathered.data();
            const std::size_t n = lens.dst.size();
            for (std::size_t e = 0; e < n; ++e)
                out[lens.dst[e]] = src[lens.src[e]];
            benchmark::ClobberMemory();
        }));
}

BENCHMARK(BM_FirstFrame300Strokes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SteadyFrame_vs_OnePlane)->Apply([](auto* b) { bench::pairs(b, 9); });
BENCHMARK(BM_GlassPass512_vs_Gather)->Apply([](auto* b) { bench::pairs(b, 21); });

} // namespace
} // namespace glyphory

int main(int argc, char** argv)
{
    return glyphory::bench::runBenchmarks(argc, argv);
}
