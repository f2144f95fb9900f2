// The picture of a 12 MP photo sent to the tablet (decoded at the size it needs, upright, JPEG
// of quality 80) against `djpeg -scale 1/2 | cjpeg -quality 80` on the same file, in the same run.
// Processor time of this thread against the pipeline's children, their start-up taken out by the
// same pipeline on a 1 × 1 JPEG. Goal: at most 1.3 times the anchor (and under 250 ms a picture).

#include "studio/session/SourceImage.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdio>
#include <random>

using namespace glyphory;
namespace fs = std::filesystem;

namespace {

struct Fixture {
    bench::WorkFolder work { "glyphory-bench-source-push" };
    fs::path photo = work.path() / "photo.jpg";
    fs::path tiny = work.path() / "tiny.jpg";

    Fixture()
    {
        // A photo-like picture: smooth shading with fine grain, as a camera gives.
        QImage image(4032, 3024, QImage::Format_RGB32);
        std::mt19937 noise(7);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int grain = static_cast<int>(noise() % 24);
                line[x] = qRgb((x * 200 / 4032 + grain) & 255, (y * 200 / 3024 + grain) & 255,
                    ((x + y) * 100 / 7056 + grain) & 255);
            }
        }
        if (!image.save(QString::fromStdString(photo.string()), "JPEG", 92)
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

std::vector<std::string> pipeline(const fs::path& file)
{
    return { "sh", "-c", "djpeg -scale 1/2 '" + file.string() + "' | cjpeg -quality 80 > /dev/null" };
}

void BM_SourcePush(benchmark::State& state)
{
    Fixture& f = fixture();
    bool made = true;
    SourcePictureRequest request;
    request.file = f.photo;
    bench::runPairs(state,
        { "12 MP photo to the tablet's JPEG", "djpeg -scale 1/2 | cjpeg -quality 80", bench::Ratio::cost,
            1.3 },
        bench::cpuTimed([&] { made = std::holds_alternative<Bytes>(makeSourceImage(request)) && made; }),
        [&] { return bench::commandsCpuWorkSeconds({ pipeline(f.photo) }, { pipeline(f.tiny) }); });
    if (!made)
        state.SkipWithError("no picture was made");
}

BENCHMARK(BM_SourcePush)->Apply([](auto* b) { bench::pairs(b, 7); });

} // namespace

int main(int argc, char** argv)
{
    fixture();
    return bench::runBenchmarks(argc, argv);
}
