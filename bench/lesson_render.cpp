// Whole-lesson render speed: a generated lesson (60 s by default) rendered to its movie at 720p
// and 1080p with 2 and 8 frame producers, against the video writer encoding the pictures of the
// same kind of lesson (decoded beforehand, untimed) with the same codec and size (the encoder
// alone), measured in turn in the same run, A B A B.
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

bench::WorkFolder& work()
{
    static bench::WorkFolder folder("glyphory-bench-render");
    return folder;
}

fs::path ctlPath()
{
    return fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools" / "glyphoryctl";
}

fs::path lesson()
{
    static const fs::path bundle = [] {
        const fs::path ctl = ctlPath();
        const std::string out = bench::shellOutput("'" + ctl.string() + "' sample-lesson '"
            + work().path().string() + "' --seconds " + std::to_string(kLessonSeconds) + " 2>/dev/null");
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

// The anchor's frames: the lesson's own pictures, so both sides encode the same kind of content.
// A 10 s sample lesson (photo, video and web page in thirds, as in the long one) is rendered once
// at the case's size, untimed, and its movie decoded to raw BGRA on disk.
struct AnchorFrames {
    fs::path raw;
    int width = 0;
    int height = 0;
    int count = 0;
};

const AnchorFrames& anchorFrames(int height)
{
    static std::map<int, AnchorFrames> made;
    auto it = made.find(height);
    if (it != made.end())
        return it->second;
    const fs::path folder = work().path() / ("anchor-" + std::to_string(height));
    const std::string out = bench::shellOutput("'" + ctlPath().string() + "' sample-lesson '"
        + folder.string() + "' --seconds 10 --name Anchor 2>/dev/null");
    const fs::path bundle = out.substr(0, out.find('\n'));
    RenderOptions o = RenderOptions::make(folder / "render");
    o.outputHeight = height;
    const RenderReport report = LessonRenderer::render(bundle, o);
    AnchorFrames f;
    f.height = height;
    f.width = int(2 * std::lround(1920.0 * height / 1080 / 2));
    f.count = int(report.frames);
    f.raw = folder / "frames.bgra";
    bench::runProgram({ "ffmpeg", "-v", "error", "-y", "-i", (folder / "render" / "lesson.mp4").string(),
                          "-f", "rawvideo", "-pix_fmt", "bgra", f.raw.string() },
        true);
    return made.emplace(height, f).first->second;
}

// The same encoder the render picks (HEVC where it starts, else H.264) fed the lesson's frames.
double encoderOnlyFps(int height)
{
    const AnchorFrames& frames = anchorFrames(height);
    const WriterCanvas canvas { 1920, 1080, 30, double(height) / 1080 };
    const bool hevc = VideoWriter::supportsHEVC(canvas.width, canvas.height, canvas.fps, canvas.scale);
    const fs::path out = work().path() / "anchor.mp4";
    std::FILE* in = std::fopen(frames.raw.c_str(), "rb");
    if (!in)
        return 0;
    const size_t rowBytes = size_t(frames.width) * 4;
    std::vector<uint8_t> frame(rowBytes * size_t(frames.height));
    auto half = WriterHalf::make(out, canvas, hevc ? WriterKind::hevc : WriterKind::h264, false);
    VideoWriter writer(canvas, std::move(half), nullptr);
    writer.pass(false).start();
    const double start = now(); // timed without the encoder's start-up
    int f = 0;
    for (; f < frames.count; ++f) {
        if (std::fread(frame.data(), 1, frame.size(), in) != frame.size())
            break;
        PixelBufferRef buffer = writer.pixelBuffer(false);
        for (int y = 0; y < std::min(buffer->height(), frames.height); ++y)
            std::memcpy(buffer->row(y), frame.data() + size_t(y) * rowBytes,
                std::min(rowBytes, size_t(buffer->width()) * 4));
        writer.append(std::move(buffer), false, f);
    }
    writer.finish();
    const double fps = f / (now() - start);
    std::fclose(in);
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
        std::printf(
            "%dp, %d producers: real-time factor median %.2f; render %.1f fps vs encoder-only %.1f fps; "
            "ratio min %.2f median %.2f (%zu pairs)\n",
            kCases[size_t(i)].height, kCases[size_t(i)].workers, median(g_realTime[i]), median(r), median(a),
            *std::min_element(ratios.begin(), ratios.end()), median(ratios), ratios.size());
    }
    std::printf("goal: render fps at least 0.70 of encoder-only fps at 1080p with 8 producers\n");
    return 0;
}
