// The preview's sound on a lesson of one 30 s spoken take, in the same run:
//  - first sound: from LessonPreviewModel::load to the line "Preview audio first sound" (the raw
//    narration composed, its level measured, the player started and its first audible sample
//    mixed on a clock-paced virtual output), against opening the take and decoding its first
//    8192 frames with libavformat/libavcodec (goal: within 50 ms of it; min and median of the
//    difference are printed with the ratios);
//  - handoff: the gap and the overlap between the raw narration and the processed sound at the
//    crossfade, read off the mixer's frames, against 0 ms (goal: within one mixer period, here
//    10 ms).

#include "core/lesson/ProjectBundle.h"
#include "core/media/FFmpeg.h"
#include "core/support/Uuid.h"
#include "preview/engine/VirtualAudioOutput.h"
#include "preview/model/LessonPreviewModel.h"
#include "preview/sound/PlaybackRegistry.h"

#include "bench/support/BenchSupport.h"
#include "support/EventWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace glyphory;
using namespace glyphory::preview;

// Drives a real LessonPreviewModel with a virtual audio output to time its first sound and to
// measure its change from raw to processed sound. main builds one lesson bundle that the runs
// share, starts the benchmarks, then prints figures from the results they leave behind. Both
// measurements learn what happened from the text lines the model passes to a callback, so a change
// to the wording of those lines breaks them. A shared run number gives each run its own cache
// folder.
fs::path g_bundle;
fs::path g_work;
int g_run = 0;
// Filled by the handoff benchmark and read by main after the benchmarks have finished.
std::vector<double> g_handoffMs;

// Does not say whether the condition was met or the time ran out, so a caller that needs to know
// must test the condition again.
void turn(const std::function<bool()>& done, double seconds)
{
    bench::waitForEvents(done, static_cast<int>(seconds * 1000), 2);
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// Sets up the mixer, sound, output and model before the clock starts, so only the path from load
// to the first audible sample is timed. The collaborators hold plain pointers to the local sound
// and clock, which therefore have to outlive the model.
double firstSoundOnce()
{
    SystemPreviewClock clock { Clock::system() };
    PlaybackMixer mixer;
    PlaybackRegistry registry([](const QString&) {});
    // A fresh cache folder: the raw narration is composed every time.
    PreviewSound sound { mixer, clock, registry, g_work / ("cache-" + std::to_string(g_run++)) };
    VirtualAudioOutput output(mixer, &clock);
    bool heard = false;
    PreviewCollaborators collaborators;
    collaborators.sound = &sound;
    collaborators.clock = &clock;
    // The |= keeps the flag set when later lines do not match.
    auto model = std::make_unique<LessonPreviewModel>(collaborators,
        [&](const QString& line) { heard |= line.startsWith(QStringLiteral("Preview audio first sound ")); });
    registry.activate(model->playbackOwner());
    // The player appears while load is running, so playback starts from this signal. The isPlaying
    // test keeps a repeated signal from calling play again.
    QObject::connect(model.get(), &LessonPreviewModel::playerChanged, model.get(), [&] {
        if (model->player() && !model->isPlaying())
            model->play();
    });
    output.start();
    const auto start = std::chrono::steady_clock::now();
    // The task is kept and not awaited here, because sound can be heard before loading ends;
    // waiting for the whole load would inflate the figure.
    QCoro::Task<void> loading = model->load(g_bundle, RenderOptions::Orientation::landscape, false);
    turn([&] { return heard; }, 30);
    const double seconds = bench::secondsSince(start);
    if (!heard)
        fail("no first sound");
    // Teardown order matters: stop the model, let the load coroutine finish, then drain the audio
    // work, so that nothing is still using the model when it is reset.
    model->stopAll();
    QCoro::waitFor(std::move(loading));
    turn([&] { return !model->hasAudioWork(); }, 60);
    output.stop();
    model.reset();
    return seconds;
}

// libavformat + libavcodec: open the take and decode its first 8192 frames.
double decodeFirstFrames()
{
    // The clock starts before the open, so probing the container and setting up the decoder count
    // as part of the anchor.
    const auto start = std::chrono::steady_clock::now();
    AVFormatContext* raw = nullptr;
    const fs::path file = g_bundle / "audio" / "take.wav";
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0)
        fail("the anchor cannot open the take");
    // Takes ownership of the opened input; raw remains a plain alias for the calls below.
    ffmpeg::InputPtr input(raw);
    avformat_find_stream_info(raw, nullptr);
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        fail("no audio stream");
    const AVCodec* codec = avcodec_find_decoder(raw->streams[index]->codecpar->codec_id);
    ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
    // The stream's parameters must be in the context before avcodec_open2, since the decoder is
    // configured from them.
    avcodec_parameters_to_context(context.get(), raw->streams[index]->codecpar);
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        fail("the anchor cannot open the decoder");
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    std::int64_t decoded = 0;
    // Counts samples per channel and stops at the first packet that reaches the target: with
    // frames of 2048 samples, four are enough. One packet may yield several frames, so the inner
    // loop drains the decoder, and the total can pass 8192. The end of the file also ends the
    // loop.
    while (decoded < 8192 && av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context.get(), packet.get()) >= 0)
            while (avcodec_receive_frame(context.get(), frame.get()) >= 0)
                decoded += frame->nb_samples;
        // Runs for packets of other streams too, since each successful read leaves a reference
        // that has to be released.
        av_packet_unref(packet.get());
    }
    benchmark::DoNotOptimize(decoded);
    return bench::secondsSince(start);
}

void BM_FirstSound_vs_Decode8192(benchmark::State& state)
{
    // The 50 ms goal is a difference, which a ratio cannot express, so main works it out from the
    // stored pairs.
    bench::runPairs(state,
        { "load to \"Preview audio first sound\" (30 s take, clock-paced virtual output)",
            "libavformat open + libavcodec decode of the first 8192 frames", bench::Ratio::cost, 0 },
        firstSoundOnce, decodeFirstFrames);
}
BENCHMARK(BM_FirstSound_vs_Decode8192)->Apply([](auto* b) { bench::pairs(b, 6); });

// One handoff while playing, pulled 480 frames at a time; the gap plus overlap in ms.
double handoffOnce()
{
    VirtualPreviewClock clock;
    PlaybackMixer mixer;
    PlaybackRegistry registry([](const QString&) {});
    PreviewSound sound { mixer, clock, registry, g_work / ("handoff-" + std::to_string(g_run++)) };
    // No clock is passed here, unlike in firstSoundOnce: the loop below pulls the frames by hand.
    VirtualAudioOutput output(mixer);
    // Empty means the transition line has not come yet. A plain 0 could not mark that, because 0
    // ms is the ideal result.
    std::optional<double> gapAndOverlap;
    PreviewCollaborators collaborators;
    collaborators.sound = &sound;
    collaborators.clock = &clock;
    auto model = std::make_unique<LessonPreviewModel>(collaborators, [&](const QString& line) {
        // The two captured numbers are added, so a gap of 0.0 ms and an overlap of 2.5 ms give
        // 2.5. If the line's wording changes, nothing matches and the run ends with "no handoff".
        const auto m
            = QRegularExpression(QStringLiteral("transition decoded gap ([0-9.]+) ms overlap ([0-9.]+) ms"))
                  .match(line);
        if (m.hasMatch())
            gapAndOverlap = m.captured(1).toDouble() + m.captured(2).toDouble();
    });
    registry.activate(model->playbackOwner());
    QObject::connect(model.get(), &LessonPreviewModel::playerChanged, model.get(), [&] {
        if (model->player() && !model->isPlaying())
            model->play();
    });
    // Load is awaited in full, since this run measures the handoff and not the time taken to reach
    // it.
    QCoro::waitFor(model->load(g_bundle, RenderOptions::Orientation::landscape, false));
    turn([&] { return model->audioTransition()->handoffStarted(); }, 120);
    // Each pull is 480 frames, 10 ms at 48 kHz, so 100 pulls allow one second of sound for the
    // handoff to complete. Events are processed between pulls so that queued work can run.
    for (int i = 0; i < 100 && !gapAndOverlap; ++i) {
        output.render(480);
        QCoreApplication::processEvents();
    }
    if (!gapAndOverlap)
        fail("no handoff");
    model->stopAll();
    turn([&] { return !model->hasAudioWork(); }, 60);
    model.reset();
    return *gapAndOverlap;
}

void BM_HandoffGapAndOverlap(benchmark::State& state)
{
    for (auto _ : state) {
        const double ms = handoffOnce();
        g_handoffMs.push_back(ms);
        // The reported time is the gap plus overlap, converted to seconds, not the duration of the
        // run. The floor of 1e-9 keeps a perfect 0 ms handoff above zero.
        state.SetIterationTime(std::max(ms / 1000, 1e-9));
    }
    // Shows the last run only; main prints the minimum and median over all the stored runs.
    state.counters["gap_plus_overlap_ms"] = g_handoffMs.empty() ? 0 : g_handoffMs.back();
}
// The iteration count is fixed because the library otherwise repeats until enough time has
// accumulated, and these manual times are close to zero.
BENCHMARK(BM_HandoffGapAndOverlap)->UseManualTime()->Iterations(5);

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 1, 2, 3, 10 gives 3. An empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // The Qt application object must exist before the benchmarks wait on or process events.
    QCoreApplication app(argc, argv);
    const bench::WorkFolder folder("glyphory-bench-preview-audio");
    g_work = folder.path();
    ::setenv("XDG_CACHE_HOME", (g_work / "xdg-cache").c_str(), 1);
    const ProjectBundle bundle = ProjectBundle::create(folder.path(), "Bench");
    g_bundle = bundle.url();
    fs::create_directories(g_bundle / "audio");
    const fs::path spoken = g_work / "spoken.wav";
    if (!bench::runProgram({ "espeak-ng", "-w", spoken.string(),
            "Sound comes first. The narration is heard at once, at a levelled loudness, and the cleaned "
            "sound takes over a moment later without a gap and without a doubled word. Then the lesson "
            "goes on with the next example, a triangle whose angles add up to a straight line, and the "
            "last page of notes." }))
        fail("espeak-ng failed");
    // Two extra loops play the speech three times in all, and -t 30 cuts it to the duration given
    // to the project below.
    if (!bench::runProgram({ "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-stream_loop",
            "2", "-i", spoken.string(), "-t", "30", "-ar", "48000", "-ac", "1", "-af", "volume=-8dB",
            (g_bundle / "audio" / "take.wav").string() }))
        fail("ffmpeg failed");
    Project p;
    p.id = Uuid::random();
    p.name = "Bench";
    p.duration = 30;
    // The path is relative to the bundle folder and must match the file ffmpeg has just written.
    p.audioSegments.push_back(AudioSegment { "audio/take.wav", 0 });
    bundle.save(p, {}, {});
    const int rc = bench::runBenchmarks(argc, argv);
    // Only the first-sound benchmark uses runPairs in this program, so its summary needs no filter
    // by name. Subtracting pair by pair compares runs made close together: 0.080 s against 0.050 s
    // gives 30 ms.
    for (const auto& s : bench::summaries()) {
        std::vector<double> differences;
        for (std::size_t i = 0; i < s.ours.size(); ++i)
            differences.push_back((s.ours[i] - s.anchor[i]) * 1000);
        std::printf(
            "first sound minus decode of 8192 frames: min %.1f ms, median %.1f ms (goal: at most 50 ms)\n",
            *std::min_element(differences.begin(), differences.end()), median(differences));
    }
    // The list is empty when a benchmark filter leaves the handoff out, and min_element would then
    // return an end iterator that must not be dereferenced.
    if (!g_handoffMs.empty())
        std::printf("handoff gap + overlap: min %.1f ms, median %.1f ms against 0 ms (goal: within one mixer "
                    "period, 10.0 ms)\n",
            *std::min_element(g_handoffMs.begin(), g_handoffMs.end()), median(g_handoffMs));
    return rc;
}
