// The bitmap of a 2048x1024-pixel span that crosses the seam of two 2048x2048 tiles of a
// captured web page, drawn 1:1 (the live preview's budget of 2048) and shrunk to half (a
// budget of 1024); uncached (a fresh reader, so both tiles are decoded) and cached (the span
// asked again). The anchor, run in turn with it, is ImageMagick's convert doing the same decode
// of both tiles, crop and resize to raw pixels, its start-up taken off.

#include "core/webpage/WebPageTiles.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace glyphory;
namespace fs = std::filesystem;

constexpr int tileSide = 2048;
constexpr double scrollY = 768; // page points; tiles are 1024 points tall at 2 pixels per point
constexpr double viewportHeight = 512;
constexpr double pageWidth = 1024;

const fs::path& workDir()
{
    static const bench::WorkFolder dir("glyphory-bench-webpage");
    return dir.path();
}

// Something like a page: white ground, lines of dark "words", coloured blocks and a photo-like
// gradient, so the PNGs compress and decode like real captures.
QImage pageTile(unsigned seed)
{
    QImage image(tileSide, tileSide, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> word(20, 120);
    std::uniform_int_distribution<int> grey(0, 90);
    for (int y = 40; y < tileSide - 40; y += 36) {
        if ((y / 36) % 14 == 5) { // a picture every so often
            QLinearGradient g(0, y, tileSide, y + 400);
            g.setColorAt(0, QColor(30, 90, 160));
            g.setColorAt(1, QColor(220, 160, 60));
            p.fillRect(QRect(80, y, tileSide - 160, 400), g);
            y += 400;
            continue;
        }
        for (int x = 80; x < tileSide - 200;) {
            const int w = word(rng);
            const int c = grey(rng);
            p.fillRect(QRect(x, y, w, 22), QColor(c, c, c + 20));
            x += w + 14;
        }
    }
    return image;
}

struct Page {
    fs::path index;
    std::vector<fs::path> tiles;
};

const Page& page()
{
    static const Page made = [] {
        Page pg;
        WebPageIndex index { pageWidth, 2048, 2, {}, std::nullopt };
        for (int i = 0; i < 2; ++i) {
            const auto name = "tile" + std::to_string(i) + ".png";
            pg.tiles.push_back(workDir() / name);
            pageTile(unsigned(i + 1)).save(QString::fromStdString(pg.tiles.back().string()), "PNG");
            index.tiles.push_back({ name, i * 1024.0, 1024, std::nullopt });
        }
        pg.index = workDir() / "index.json";
        std::ofstream(pg.index) << json::encodeCompact(index);
        return pg;
    }();
    return made;
}

// Seconds convert needs to decode both tiles, cut the same span out of them and resize it to
// `outWidth` x `outHeight` raw RGB pixels, less its start-up (a run on a one-pixel image).
double convertSeconds(int outWidth, int outHeight)
{
    const int top = int(scrollY * 2);
    const int height = int(viewportHeight * 2);
    const std::vector<std::string> args { "convert", page().tiles[0].string(), page().tiles[1].string(),
        "-append", "-crop",
        std::to_string(tileSide) + "x" + std::to_string(height) + "+0+" + std::to_string(top), "+repage",
        "-resize", std::to_string(outWidth) + "x" + std::to_string(outHeight) + "!", "RGB:-" };
    return bench::commandWorkSeconds(args, { "convert", "xc:white", "null:" });
}

void spanBenchmark(benchmark::State& state, bool cached)
{
    const int budget = int(state.range(0));
    const fs::path& index = page().index; // made before any timing
    std::optional<WebPageTiles> warm;
    if (cached) {
        warm.emplace(index);
        warm->image(scrollY, viewportHeight, pageWidth, budget, false);
    }
    // The span's size, which the anchor resizes to.
    const QSize size = WebPageTiles(index).image(scrollY, viewportHeight, pageWidth, budget, false)->size();
    bool drawn = true;
    bench::runPairs(state,
        { std::string("web page span across two tiles, budget ") + std::to_string(budget)
                + (cached ? ", cached" : ", uncached"),
            "ImageMagick convert decoding, cropping and resizing the same tiles, less its start-up",
            bench::Ratio::speed },
        bench::timed([&] {
            std::optional<QImage> image;
            if (cached) {
                image = warm->image(scrollY, viewportHeight, pageWidth, budget, false);
            } else {
                const WebPageTiles fresh(index);
                image = fresh.image(scrollY, viewportHeight, pageWidth, budget, false);
            }
            drawn &= image.has_value();
            if (image)
                benchmark::DoNotOptimize(image->constBits());
        }),
        [&] { return convertSeconds(size.width(), size.height()); });
    if (!drawn)
        state.SkipWithError("the span could not be drawn");
    state.counters["width"] = size.width();
    state.counters["height"] = size.height();
}

void BM_SpanUncached_vs_Convert(benchmark::State& state)
{
    spanBenchmark(state, false);
}

void BM_SpanCached_vs_Convert(benchmark::State& state)
{
    spanBenchmark(state, true);
}

BENCHMARK(BM_SpanUncached_vs_Convert)->Arg(2048)->Arg(1024)->Apply([](auto* b) { bench::pairs(b, 7); });
BENCHMARK(BM_SpanCached_vs_Convert)->Arg(2048)->Arg(1024)->Apply([](auto* b) { bench::pairs(b, 7); });

} // namespace

int main(int argc, char** argv)
{
    const int rc = bench::runBenchmarks(argc, argv);
    std::error_code ec;
    fs::remove_all(workDir(), ec);
    return rc;
}
