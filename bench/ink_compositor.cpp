// Committed pen ink of 500 handwriting-sized strokes on a 1920x1080-point canvas at scale 2
// (3840x2160 pixels): the full redraw, and the append of stroke 501 to the cached 500. The
// anchor is rsvg-convert drawing an SVG of the same 500 polylines (same points, mean width,
// colours, opacity, round caps and joins) at the same pixel size, timed in the same run in
// interleaved pairs; its start-up (and writing an empty PNG) is measured with an SVG of no
// polylines and taken off. Goal: the full redraw within 1.5x of rsvg-convert; the append about
// the cost of drawing one stroke.

#include "render/ink/InkCompositor.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <vector>

namespace {

using namespace glyphory;
namespace fs = std::filesystem;

const QRectF canvas(0, 0, 1920, 1080);
constexpr double scale = 2;
constexpr int strokeCount = 500;
constexpr double widthFraction = 0.0025; // about 4.8 points
const char* const colours[] = { "#1F4E9A", "#C04000", "#208040", "#202020", "#902090" };

const fs::path& workDir()
{
    static const bench::WorkFolder dir("glyphory-bench-ink");
    return dir.path();
}

// Handwriting-like strokes: loops about 90 points across with 60 points each (a quarter second
// of pen samples), scattered over the page.
const std::vector<Stroke>& strokes()
{
    static const std::vector<Stroke> made = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<Stroke> out;
        for (int i = 0; i <= strokeCount; ++i) {
            const double cx = 0.05 + 0.9 * u(rng), cy = 0.05 + 0.9 * u(rng);
            const double turns = 1 + 2 * u(rng), phase = 2 * std::numbers::pi * u(rng);
            std::vector<StrokePoint> points;
            for (int k = 0; k < 60; ++k) {
                const double s = k / 59.0;
                const double a = phase + 2 * std::numbers::pi * turns * s;
                StrokePoint p;
                p.t = i + 0.25 * s;
                p.x = cx + (s - 0.5) * 0.045 + 0.012 * std::cos(a);
                p.y = cy + 0.03 * std::sin(a) * 1920 / 1080;
                p.pressure = 0.3 + 0.6 * std::sin(std::numbers::pi * s);
                points.push_back(p);
            }
            Stroke st = Stroke::make(Uuid::random(), Uuid {}, std::move(points), ColourRole::neutral,
                InkStyle { "pk.pen", widthFraction, 0.9, std::string(colours[i % 5]) }, StrokeOrigin::iPadApp,
                false, PhotoPane {});
            st.pkDrawing = Bytes { 1, 2, 3 };
            out.push_back(std::move(st));
        }
        return out;
    }();
    return made;
}

std::vector<Stroke> firstStrokes(int n)
{
    return { strokes().begin(), strokes().begin() + n };
}

// The SVG of the first `n` strokes as polylines at the pen's mean width.
fs::path svg(int n)
{
    fs::path path = workDir() / ("ink-" + std::to_string(n) + ".svg");
    std::ostringstream out;
    out << "<svg xmlns='http://www.w3.org/2000/svg' width='3840' height='2160' viewBox='0 0 1920 1080'>\n";
    for (int i = 0; i < n; ++i) {
        const Stroke& s = strokes()[std::size_t(i)];
        out << "<polyline fill='none' stroke='" << *s.style.colorHex
            << "' stroke-opacity='0.9' stroke-width='" << 1920 * widthFraction * 0.8
            << "' stroke-linecap='round' stroke-linejoin='round' points='";
        for (const auto& p : s.points)
            out << p.x * 1920 << "," << p.y * 1080 << " ";
        out << "'/>\n";
    }
    out << "</svg>\n";
    std::ofstream(path) << out.str();
    return path;
}

// python3-cairo drawing the same polylines onto a surface of the same size, timed inside the
// interpreter (no start-up, no PNG): what the drawing alone costs cairo. Informative only; most
// of rsvg-convert's time is compressing the PNG it must write.
const char* const cairoScript = R"(
import re, sys, time
import cairo
svg = open(sys.argv[1]).read()
lines = re.findall(r"stroke='(#[0-9A-Fa-f]{6})' stroke-opacity='([0-9.]+)' stroke-width='([0-9.]+)'[^>]*points='([^']*)'", svg)
parsed = [(int(c[1:], 16), float(o), float(w), [tuple(map(float, p.split(','))) for p in pts.split()]) for c, o, w, pts in lines]
t0 = time.perf_counter()
surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, 3840, 2160)
cr = cairo.Context(surface)
cr.scale(2, 2)
cr.set_line_cap(cairo.LINE_CAP_ROUND)
cr.set_line_join(cairo.LINE_JOIN_ROUND)
for c, o, w, pts in parsed:
    cr.set_source_rgba(((c >> 16) & 255) / 255, ((c >> 8) & 255) / 255, (c & 255) / 255, o)
    cr.set_line_width(w)
    cr.move_to(*pts[0])
    for p in pts[1:]:
        cr.line_to(*p)
    cr.stroke()
surface.flush()
print(time.perf_counter() - t0)
)";

double cairoSeconds(const fs::path& input)
{
    const fs::path script = workDir() / "cairo_anchor.py";
    if (!fs::exists(script))
        std::ofstream(script) << cairoScript;
    const std::string out
        = bench::shellOutput("/usr/bin/python3 " + script.string() + " " + input.string() + " 2>/dev/null");
    return out.empty() ? -1 : std::atof(out.c_str());
}

double rsvgSeconds(const fs::path& input)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (!bench::runProgram({ "rsvg-convert", "-o", (workDir() / "out.png").string(), input.string() }, true))
        return -1;
    return bench::secondsSince(t0);
}

double fullRedrawSeconds()
{
    InkCompositor compositor; // nothing cached
    const auto list = firstStrokes(strokeCount);
    const auto t0 = std::chrono::steady_clock::now();
    auto image = compositor.image(list, std::nullopt, canvas, scale);
    const double s = bench::secondsSince(t0);
    benchmark::DoNotOptimize(image);
    return s;
}

void BM_FullRedraw500_vs_Rsvg(benchmark::State& state)
{
    static const fs::path full = svg(strokeCount), empty = svg(0);
    bench::runPairs(state,
        { "full redraw of 500 strokes at 3840x2160", "rsvg-convert of the same polylines, start-up taken off",
            bench::Ratio::cost, 1.5 },
        fullRedrawSeconds, [] {
            const double startup = rsvgSeconds(empty);
            const double whole = rsvgSeconds(full);
            return startup < 0 || whole < 0 ? -1 : std::max(1e-6, whole - startup);
        });
}

// For information: cairo's drawing alone (timed inside the interpreter, no start-up, no PNG).
void BM_FullRedraw500_vs_Cairo(benchmark::State& state)
{
    static const fs::path full = svg(strokeCount);
    bench::runPairs(state,
        { "full redraw of 500 strokes at 3840x2160", "cairo drawing the same polylines alone",
            bench::Ratio::cost },
        fullRedrawSeconds, [] { return cairoSeconds(full); });
}

// The append of stroke 501 to the cached 500, against drawing that one stroke on an image of its
// own (goal: about one stroke's drawing).
void BM_Append501_vs_OneStrokeAlone(benchmark::State& state)
{
    const auto before = firstStrokes(strokeCount);
    const auto after = firstStrokes(strokeCount + 1);
    const std::vector<Stroke> one { strokes()[strokeCount] };
    InkCompositor compositor;
    bench::runPairs(
        state, { "append of stroke 501", "one stroke drawn alone (own image)", bench::Ratio::cost },
        [&] {
            compositor.image(before, std::nullopt, canvas, scale); // back to 500 cached
            const auto t0 = std::chrono::steady_clock::now();
            auto image = compositor.image(after, std::nullopt, canvas, scale);
            const double s = bench::secondsSince(t0);
            benchmark::DoNotOptimize(image);
            return s;
        },
        bench::timed([&] {
            InkCompositor alone;
            auto image = alone.image(one, std::nullopt, canvas, scale);
            benchmark::DoNotOptimize(image);
        }));
}

BENCHMARK(BM_FullRedraw500_vs_Rsvg)->Apply([](auto* b) { bench::pairs(b, 7); });
BENCHMARK(BM_FullRedraw500_vs_Cairo)->Apply([](auto* b) { bench::pairs(b, 7); });
BENCHMARK(BM_Append501_vs_OneStrokeAlone)->Apply([](auto* b) { bench::pairs(b, 10); });

} // namespace

int main(int argc, char** argv)
{
    strokes();
    return bench::runBenchmarks(argc, argv);
}
