// The photo strip's thumbnail of a 24 MP JPEG (6000 × 4000) at 240 pixels on its longest side, as
// a cell meets a new file (a fresh cache: resolve, attributes, decode), against ImageMagick's
// `convert -define jpeg:size=480x480 photo.jpg -thumbnail 240x240` of the same file in the same
// run. Processor time on both sides (the anchor's start-up taken out with a 1 × 1 JPEG); pairs
// alternate. Goals: at most 1.5 times ImageMagick's cost, and at most 40 ms a thumbnail.

#include "studio/screens/session/PhotoThumbnailCache.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <cstdio>

using namespace glyphory;
namespace fs = std::filesystem;

namespace {

constexpr int kPairs = 6;
constexpr int kRuns = 4; // thumbnails per measurement
constexpr double kBudgetSeconds = 0.040;

struct Fixture {
    bench::WorkFolder work { "glyphory-bench-photo-thumb" };
    fs::path photo;
    fs::path tiny;

    Fixture()
    {
        fs::create_directories(work.path() / "media");
        photo = work.path() / "media/photo.jpg";
        // A gradient with sensor-like noise: about 3 MB at quality 90, as a camera's photo.
        const bool photoMade = bench::runProgram({ "convert", "-size", "6000x4000", "gradient:red-blue",
            "-attenuate", "0.2", "+noise", "Gaussian", "-quality", "90", photo.string() });
        tiny = work.path() / "tiny.jpg";
        if (!photoMade
            || !QImage(1, 1, QImage::Format_RGB32).save(QString::fromStdString(tiny.string()), "JPEG")) {
            std::fprintf(stderr, "could not write the photos\n");
            std::exit(1);
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

std::vector<double> oursSeconds;

void BM_PhotoThumbnail(benchmark::State& state)
{
    Fixture& f = fixture();
    bool made = true;
    const auto convert = [&](const fs::path& file) {
        return std::vector<std::string> { "convert", "-define", "jpeg:size=480x480", file.string(),
            "-thumbnail", "240x240", (f.work.path() / "out.png").string() };
    };
    std::vector<std::vector<std::string>> work, idle;
    for (int i = 0; i < kRuns; ++i) {
        work.push_back(convert(f.photo));
        idle.push_back(convert(f.tiny));
    }
    bench::runPairs(
        state,
        { "240 px thumbnail of a 24 MP JPEG", "ImageMagick convert -define jpeg:size -thumbnail 240x240",
            bench::Ratio::cost, 1.5 },
        [&] {
            const double start = bench::threadCpuSeconds();
            for (int i = 0; i < kRuns; ++i) {
                PhotoThumbnailCache fresh;
                const auto image = fresh.load({ f.work.path().string(), "media/photo.jpg" });
                made = made && image && std::max(image->width(), image->height()) == 240;
            }
            const double seconds = (bench::threadCpuSeconds() - start) / kRuns;
            oursSeconds.push_back(seconds);
            return seconds;
        },
        [&] {
            const double s = bench::commandsCpuWorkSeconds(work, idle);
            return s < 0 ? s : s / kRuns;
        });
    if (!made)
        state.SkipWithError("the thumbnail was not made at 240 px");
}

BENCHMARK(BM_PhotoThumbnail)->Apply([](auto* b) { bench::pairs(b, kPairs); });

} // namespace

int main(int argc, char** argv)
{
    fixture(); // making the photo is not timed
    const int status = bench::runBenchmarks(argc, argv);
    // The first pair warms up and is not counted.
    if (oursSeconds.size() > static_cast<std::size_t>(kPairs))
        oursSeconds.erase(oursSeconds.begin());
    if (!oursSeconds.empty()) {
        std::sort(oursSeconds.begin(), oursSeconds.end());
        const double median = oursSeconds[oursSeconds.size() / 2];
        std::printf("thumbnail budget: min %.1f ms, median %.1f ms (goal: at most %.0f ms) %s\n",
            oursSeconds.front() * 1000, median * 1000, kBudgetSeconds * 1000,
            median <= kBudgetSeconds ? "met" : "NOT met");
    }
    return status;
}
