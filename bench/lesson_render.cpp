// Whole-lesson render speed: a generated lesson (60 s by default) rendered to its movie at 720p
// and 1080p with 2 and 8 frame producers, against the video writer encoding the pictures of the
// same kind of lesson (decoded beforehand, untimed) with the same codec and size (the encoder
// alone), measured in turn in the same run, A B A B (at least five pairs).
// The summary prints per case the frames per second, min and median of render fps ÷ encoder-only
// fps, and the goal line (at least 0.70 at 1080p on 8 producers); the real-time factor is a
// counter of each case.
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
const int kPairs = std::max(bench::kMinPairs, int(envNumber("GLYPHORY_BENCH_PAIRS", 5)));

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
    bench::runProgram(
        { "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", (folder / "render" / "lesson.mp4").string(), "-f",
            "rawvideo", "-pix_fmt", "bgra", f.raw.string() },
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

// Seconds per frame, both sides, so the ratio is render fps ÷ encoder-only fps.
void BM_LessonRender_vs_EncoderOnly(benchmark::State& state)
{
    const Case c = kCases[size_t(state.range(0))];
    const std::string label = std::to_string(c.height) + "p, " + std::to_string(c.workers) + " producers";
    state.SetLabel(label);
    const fs::path bundle = lesson();
    double lessonSeconds = 0, renderSeconds = 0;
    bench::Comparison comparison { "lesson render " + label, "the encoder alone fed the lesson's pictures",
        bench::Ratio::speed, c.height == 1080 && c.workers == 8 ? 0.7 : 0 };
    comparison.items = 1;
    comparison.itemsName = "frames";
    comparison.warmUp = false;
    bench::runPairs(
        state, comparison,
        [&] {
            RenderOptions o = RenderOptions::make(work().path() / "render");
            o.outputHeight = c.height;
            o.workerCount = c.workers;
            const double start = now();
            const RenderReport report = LessonRenderer::render(bundle, o);
            const double elapsed = now() - start;
            lessonSeconds += report.durationS;
            renderSeconds += elapsed;
            return report.frames > 0 ? elapsed / double(report.frames) : -1;
        },
        [&] {
            const double fps = encoderOnlyFps(c.height);
            return fps > 0 ? 1 / fps : -1;
        });
    if (renderSeconds > 0)
        state.counters["realtime_factor"] = lessonSeconds / renderSeconds;
}

BENCHMARK(BM_LessonRender_vs_EncoderOnly)->DenseRange(0, 3)->Apply([](auto* b) { bench::pairs(b, kPairs); });

} // namespace

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_ERROR);
    return bench::runBenchmarks(argc, argv);
}
