// Whole-lesson render speed: a generated lesson (60 s by default) rendered to its movie at 720p
// and 1080p with 2 and 8 frame producers, against the video writer encoding pre-drawn frames of
// the same codec and size (the encoder alone), measured in turn in the same run, A B A B.
// Prints per case the real-time factor, min and median of render fps ÷ encoder-only fps, and the
// goal line (at least 0.70 at 1080p on 8 producers).
//
// GLYPHORY_BENCH_LESSON_SECONDS and GLYPHORY_BENCH_PAIRS shorten a run (defaults 60 and 5).

#include "render/driver/LessonRenderer.h"
#include "render/video/VideoWriter.h"
#include "render/video/WriterHalf.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace glyphory;

double envNumber(const char* name, double fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atof(v) : fallback;
}

const double kLessonSeconds = envNumber("GLYPHORY_BENCH_LESSON_SECONDS", 60);
const int kPairs = std::max(1, int(envNumber("GLYPHORY_BENCH_PAIRS", 5)));
constexpr int kAnchorFrames = 240;

bench::WorkFolder& work()
{
    static bench::WorkFolder folder("glyphory-bench-render");
    return folder;
}

fs::path lesson()
{
    static const fs::path bundle = [] {
        const fs::path ctl = fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools" / "glyphoryctl";
        const std::string out = bench::shellOutput("'" + ctl.string() + "' sample-lesson '" + work().path().string()
            + "' --seconds " + std::to_string(kLessonSeconds) + " 2>/dev/null");
        fs::path p = out.substr(0, out.find('\n'));
        if (p.empty() || !fs::exists(p)) {
            std::fprintf(stderr, "cannot make the sample lesson with %s\n", ctl.c_str());
            std::exit(1);
        }
        return p;
    }();
    return bundle;
}

struct Case {
    int height;
    int workers;
};
const std::vector<Case> kCases { { 720, 2 }, { 720, 8 }, { 1080, 2 }, { 1080, 8 } };

std::map<int, std::vector<double>> g_renderFps; // by case
std::map<int, std::vector<double>> g_anchorFps;
std::map<int, std::vector<double>> g_realTime;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The same encoder the render picks (HEVC where it starts, else H.264) for frames copied in.
double encoderOnlyFps(int height)
{
    const int width = height * 16 / 9;
    const WriterCanvas canvas { 1920, 1080, 30, double(height) / 1080 };
    const bool hevc = VideoWriter::supportsHEVC(canvas.width, canvas.height, canvas.fps, canvas.scale);
    const fs::path out = work().path() / "anchor.mp4";
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 8; ++f) {
        std::vector<uint8_t> frame(size_t(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = &frame[(size_t(y) * width + x) * 4];
                p[0] = uint8_t(x + f * 5), p[1] = uint8_t(y + f * 3), p[2] = uint8_t((x ^ y) + f), p[3] = 255;
            }
        frames.push_back(std::move(frame));
    }
    auto half = WriterHalf::make(out, canvas, hevc ? WriterKind::hevc : WriterKind::h264, false);
    VideoWriter writer(canvas, std::move(half), nullptr);
    writer.pass(false).start();
    const double start = now(); // timed without the frames above and the encoder's start-up
    for (int f = 0; f < kAnchorFrames; ++f) {
        PixelBufferRef buffer = writer.pixelBuffer(false);
        const auto& frame = frames[size_t(f % 8)];
        for (int y = 0; y < buffer->height(); ++y)
            std::memcpy(buffer->row(y), frame.data() + size_t(y) * width * 4,
                size_t(std::min(width, buffer->width())) * 4);
        writer.append(std::move(buffer), false, f);
    }
    writer.finish();
    const double fps = kAnchorFrames / (now() - start);
    fs::remove(out);
    return fps;
}

void BM_LessonRender(benchmark::State& state)
{
    const int index = int(state.range(0));
    const Case c = kCases[size_t(index)];
    state.SetLabel(std::to_string(c.height) + "p/" + std::to_string(c.workers) + " producers");
    const fs::path bundle = lesson();
    for (auto _ : state) {
        RenderOptions o = RenderOptions::make(work().path() / "render");
        o.outputHeight = c.height;
        o.workerCount = c.workers;
        const double start = now();
        const RenderReport report = LessonRenderer::render(bundle, o);
        const double elapsed = now() - start;
        g_renderFps[index].push_back(double(report.frames) / elapsed);
        g_realTime[index].push_back(report.durationS / elapsed);
        state.counters["fps"] = double(report.frames) / elapsed;
    }
}

void BM_EncoderOnly(benchmark::State& state)
{
    const int index = int(state.range(0));
    const Case c = kCases[size_t(index)];
    state.SetLabel(std::to_string(c.height) + "p");
    for (auto _ : state) {
        const double fps = encoderOnlyFps(c.height);
        g_anchorFps[index].push_back(fps);
        state.counters["fps"] = fps;
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_ERROR);
    for (int i = 0; i < int(kCases.size()); ++i)
        for (int pair = 0; pair < kPairs; ++pair)
            for (auto* b : { benchmark::RegisterBenchmark("BM_LessonRender", BM_LessonRender),
                     benchmark::RegisterBenchmark("BM_EncoderOnly", BM_EncoderOnly) })
                b->Arg(i)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int i = 0; i < int(kCases.size()); ++i) {
        const auto& r = g_renderFps[i];
        const auto& a = g_anchorFps[i];
        std::vector<double> ratios;
        for (size_t k = 0; k < std::min(r.size(), a.size()); ++k)
            ratios.push_back(a[k] > 0 ? r[k] / a[k] : 0);
        if (ratios.empty())
            continue;
        std::printf("%dp, %d producers: real-time factor median %.2f; render %.1f fps vs encoder-only %.1f fps; "
                    "ratio min %.2f median %.2f (%zu pairs)\n",
            kCases[size_t(i)].height, kCases[size_t(i)].workers, median(g_realTime[i]), median(r), median(a),
            *std::min_element(ratios.begin(), ratios.end()), median(ratios), ratios.size());
    }
    std::printf("goal: render fps at least 0.70 of encoder-only fps at 1080p with 8 producers\n");
    return 0;
}
