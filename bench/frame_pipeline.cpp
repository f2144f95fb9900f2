// Overhead of the frame pipeline, against outside anchors measured in the same run:
//
// 1. Producers: a stand-in compositor that burns 20 ms of CPU per frame and a writer that
//    drops every frame, for n = 1…8 producers, against min(n, cores) plain threads doing the
//    same work on the same frames with no pipeline at all (the ideal throughput; threads timed
//    from a start barrier, without their start-up, at the producers' own niceness).
//    Goal: pipeline ≥ 0.95 × ideal.
// 2. Writer: the pipeline feeding the real H.264 writer at 1080p with a compositor that only
//    draws, against the writer alone appending the same pictures drawn beforehand (the
//    encoder's own throughput). Goal: pipeline ≥ 0.95 × writer alone.
//
// Pipeline and anchor take turns (A B A B, 5 pairs per case), so a change in the machine's load
// hits both; the summary prints the min and median of the pair ratios (anchor seconds ÷
// pipeline seconds for the same frames) with the goal.

#include "render/pipeline/FrameIndexComposer.h"
#include "render/pipeline/FramePipelineJob.h"
#include "render/video/VideoWriter.h"

#include "bench/support/BenchSupport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace glyphory;

constexpr double kBusySeconds = 0.020;
constexpr int kPairs = 5;
constexpr int kMaxProducers = 8;

int cores()
{
    const long c = ::sysconf(_SC_NPROCESSORS_ONLN);
    return c > 0 ? int(c) : 1;
}

// A lesson whose every frame differs, so nothing is reused.
class MovingScene final : public LessonSceneProtocol {
public:
    MovingScene(RenderCanvas canvas, int64_t frames)
        : m_canvas(canvas)
        , m_duration(double(frames) / canvas.fps)
    { }
    const RenderCanvas& canvas() const override { return m_canvas; }
    double startT() const override { return 0; }
    double duration() const override { return m_duration; }
    const fs::path& bundleURL() const override { return m_bundle; }
    const std::vector<AudioSegment>& audioSegments() const override { return m_segments; }
    const std::optional<std::string>& videoPath() const override { return m_video; }
    FrameState frame(double t) const override
    {
        FrameState s;
        s.t = t;
        s.viewport = ViewportSample { t, std::nullopt, 1 + t, 0.5, 0.5 };
        return s;
    }

private:
    RenderCanvas m_canvas;
    double m_duration;
    fs::path m_bundle;
    std::vector<AudioSegment> m_segments;
    std::optional<std::string> m_video;
};

// A writer that keeps nothing: the pool's buffers go straight back.
class NullSink final : public FrameSink {
public:
    NullSink(int width, int height)
        : m_pool(PixelBufferPool::make(width, height, 16))
    { }
    PixelBufferRef pixelBuffer(bool) override { return m_pool->take(); }
    void append(PixelBufferRef, bool, int64_t, const std::function<void()>&) override { }
    void cancel(std::exception_ptr) override { }

private:
    std::shared_ptr<PixelBufferPool> m_pool;
};

PipelineOutcome runJob(
    const LessonSceneProtocol& scene, FrameSink& sink, int64_t workers, int64_t frames, double busy)
{
    FramePipelineInputs in;
    in.scene = &scene;
    in.writer = &sink;
    in.composers = FrameIndexComposer::factory(busy);
    in.options = RenderOptions::make("/unused");
    in.options.workerCount = workers;
    in.end = frames;
    in.fps = scene.canvas().fps;
    FramePipelineJob job(std::move(in));
    job.start();
    return job.wait();
}

int64_t producerFrames(int64_t n)
{
    return 24 * std::min<int64_t>(n, cores());
}

// The pipeline against the ideal: min(n, cores) threads share the frames and do the
// compositor's work on them, with nothing between them; timed from the moment all are started.
void BM_PipelineProducers(benchmark::State& state)
{
    const int64_t n = state.range(0);
    const int64_t frames = producerFrames(n);
    const int threads = int(std::min<int64_t>(n, cores()));
    const RenderCanvas canvas { 320, 180, 30, 1 };
    MovingScene scene(canvas, frames);
    NullSink sink(320, 180);
    std::string failed;
    bench::Comparison c { "frame pipeline, " + std::to_string(n) + " producers",
        "the ideal: " + std::to_string(threads) + " plain threads x 1/20 ms", bench::Ratio::speed, 0.95 };
    bench::runPairs(state, c, bench::timed([&] {
        const auto outcome = runJob(scene, sink, n, frames, kBusySeconds);
        if (outcome.status != PipelineOutcome::Status::completed)
            failed = outcome.message;
    }),
        [&] {
            std::barrier sync(threads + 1);
            std::vector<std::thread> workers;
            workers.reserve(std::size_t(threads));
            for (int k = 0; k < threads; ++k)
                workers.emplace_back([&, k] {
                    if (::getpriority(PRIO_PROCESS, id_t(::gettid())) < kProducerNiceness)
                        ::setpriority(PRIO_PROCESS, id_t(::gettid()), kProducerNiceness);
                    FrameIndexComposer composer(kBusySeconds);
                    PixelBuffer buffer(320, 180);
                    FrameState s;
                    sync.arrive_and_wait();
                    for (int64_t f = k; f < frames; f += threads)
                        benchmark::DoNotOptimize(composer.composite(s, f, buffer));
                });
            sync.arrive_and_wait();
            const auto start = std::chrono::steady_clock::now();
            for (auto& w : workers)
                w.join();
            return bench::secondsSince(start);
        });
    if (!failed.empty())
        state.SkipWithError(failed.c_str());
}

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int64_t kWriterFrames = 120;
const std::string kWriterCase = "real H.264 writer 1080p, 4 producers";

std::unique_ptr<VideoWriter> startedWriter(const fs::path& movie)
{
    const WriterCanvas canvas { kWidth, kHeight, 30, 1 };
    auto half = WriterHalf::make(movie, canvas, WriterKind::h264, false);
    half->start();
    return std::make_unique<VideoWriter>(canvas, std::move(half), nullptr);
}

// The pipeline feeding the real writer against the encoder's own throughput: the same
// pictures, drawn beforehand, copied into the writer's buffers and appended in order from one
// thread.
void BM_PipelineWriter(benchmark::State& state)
{
    bench::WorkFolder folder("glyphory-bench-pipeline");
    MovingScene scene({ kWidth, kHeight, 30, 1 }, kWriterFrames);
    static std::vector<std::unique_ptr<PixelBuffer>> drawn = [] {
        std::vector<std::unique_ptr<PixelBuffer>> frames;
        FrameIndexComposer composer;
        FrameState s;
        for (int64_t f = 0; f < kWriterFrames; ++f) {
            frames.push_back(std::make_unique<PixelBuffer>(kWidth, kHeight));
            composer.composite(s, f, *frames.back());
        }
        return frames;
    }();
    std::string failed;
    bench::Comparison c { "frame pipeline into the H.264 writer, 1080p, 4 producers",
        "the writer alone appending the same pictures", bench::Ratio::speed, 0.95 };
    c.warmUp = false; // every run starts a writer of its own
    bench::runPairs(state, c, bench::timed([&] {
        auto writer = startedWriter(folder.path() / "pipeline.mp4");
        VideoWriterSink sink(*writer);
        const auto outcome = runJob(scene, sink, 4, kWriterFrames, 0);
        writer->finish();
        if (outcome.status != PipelineOutcome::Status::completed)
            failed = outcome.message;
    }),
        bench::timed([&] {
            auto writer = startedWriter(folder.path() / "alone.mp4");
            for (int64_t f = 0; f < kWriterFrames; ++f) {
                PixelBufferRef buffer = writer->pixelBuffer(false);
                std::memcpy(
                    buffer->data(), drawn[size_t(f)]->data(), size_t(buffer->bytesPerRow()) * kHeight);
                writer->append(std::move(buffer), false, f);
            }
            writer->finish();
        }));
    if (!failed.empty())
        state.SkipWithError(failed.c_str());
}

BENCHMARK(BM_PipelineProducers)->DenseRange(1, kMaxProducers)->Apply([](auto* b) {
    bench::pairs(b, kPairs);
});
BENCHMARK(BM_PipelineWriter)->Apply([](auto* b) { bench::pairs(b, kPairs); });

} // namespace

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_ERROR);
    QCoreApplication app(argc, argv); // the render watchdog's timers run on Qt's event loops
    std::printf("%d cores\n", cores());
    return bench::runBenchmarks(argc, argv);
}
