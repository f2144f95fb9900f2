// Receiving a lesson through the upload worker, without the network: a resume query, 1 MiB
// chunks appended to the staging folder, then the completion (checks, every file and folder
// forced to disk, the move into the library). The anchors run in the same run on the same file
// system: `dd bs=1M` writing as many bytes (the chunk phase), and `dd bs=1M conv=fdatasync`
// (the whole intake, flush included); both timed without their start-up (a `dd count=0` is
// taken off). Pairs alternate A B A B, at least five. Goals: chunk writing at least 70% of dd's
// speed; the whole intake with its completion flush within 1.2× of dd with fdatasync.
//
// Then the media check per file (in process, libavformat) against `ffprobe -v error
// -show_format` on the same file, ffprobe's start-up (`ffprobe -version`) taken off.
// Goal: faster.
//
// The lesson's size: GLYPHORY_BENCH_INTAKE_MB (default 2048).

#include "core/intake/IntakeEvents.h"
#include "core/intake/LessonMediaValidation.h"
#include "core/intake/LessonReceiveWorker.h"
#include "core/lesson/ProjectBundle.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

using namespace glyphory;
namespace fs = std::filesystem;

namespace {

struct QuietEvents final : IntakeEvents {
    int arrivals = 0;
    void sendResumeInfo(const LessonResumeInfoPayload&) override { }
    void sendReceived(const LessonReceivedPayload&) override { }
    bool linkConnected() override { return true; }
    void receiveProgress(const Uuid&, const std::string&, std::int64_t, std::int64_t) override { }
    void receiveFinished(const Uuid&, const fs::path&, const std::optional<std::string>&) override
    {
        ++arrivals;
    }
    void receiveFailed(const Uuid&, const std::string& message) override
    {
        std::fprintf(stderr, "intake failed: %s\n", message.c_str());
    }
    void note(const std::string&) override { }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double minimum(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

void syncAll()
{
    ::sync();
}

struct Intake {
    double chunks = 0; // seconds of the chunk phase
    double completion = 0; // seconds of the completion
};

// One lesson of `chunks` MiB received through a fresh worker into `lessons`.
Intake receiveOnce(const fs::path& work, int chunks, const Bytes& data)
{
    const fs::path lessons = work / "Lessons";
    fs::create_directories(lessons);
    Defaults defaults(work / "settings.ini");
    defaults.setMacLessonsFolder(lessons.string());
    QuietEvents events;
    LessonReceiveWorker worker(
        events, [] { return false; }, Clock::system(), defaults);

    Project project;
    project.id = Uuid::random();
    project.name = "Bench";
    const std::string projectText = json::encodePretty(project);
    const std::int64_t size = std::int64_t(chunks) * std::int64_t(data.size());
    const std::vector<LessonFileInfo> files { { "media/recording.bin", size },
        { "project.json", static_cast<std::int64_t>(projectText.size()) } };
    worker.handleResumeQuery({ project.id, files });

    Intake out;
    auto start = std::chrono::steady_clock::now();
    worker.handleChunk({ project.id, "Bench", "project.json", 0, files[1].bytes,
        Bytes(projectText.begin(), projectText.end()) });
    // One payload, moved along the file: the link hands the worker a decoded chunk, so copying
    // its megabyte here would time the benchmark, not the intake.
    LessonChunkPayload chunk { project.id, "Bench", "media/recording.bin", 0, size, data };
    for (int i = 0; i < chunks; ++i) {
        chunk.offset = std::int64_t(i) * std::int64_t(data.size());
        worker.handleChunk(chunk);
    }
    out.chunks = bench::secondsSince(start);
    start = std::chrono::steady_clock::now();
    worker.handleComplete({ project.id, "Bench", files });
    out.completion = bench::secondsSince(start);
    if (events.arrivals != 1)
        std::fprintf(stderr, "the lesson did not arrive\n");
    return out;
}

double ddSeconds(const fs::path& file, int mib, bool fdatasync)
{
    std::vector<std::string> args { "dd", "if=/dev/zero", "of=" + file.string(), "bs=1M",
        "count=" + std::to_string(mib) };
    if (fdatasync)
        args.push_back("conv=fdatasync");
    auto start = std::chrono::steady_clock::now();
    bench::runProgram(args, true);
    const double whole = bench::secondsSince(start);
    start = std::chrono::steady_clock::now();
    bench::runProgram({ "dd", "if=/dev/zero", "of=" + file.string() + ".0", "bs=1M", "count=0" }, true);
    return whole - bench::secondsSince(start);
}

// The media check of one file, in process.
void BM_ValidateFile(benchmark::State& state, const fs::path* file)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LessonMediaValidation::plays(*file, true));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("app.glyphory.studio.*.info=false"));
    bench::WorkFolder work("lesson-intake-bench");

    // A 10 s 640×360 H.264 movie with AAC sound, a typical source video of a lesson.
    const fs::path movie = work.path() / "movie.mp4";
    bench::runProgram({ "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc=size=640x360:rate=30:duration=10", "-f", "lavfi", "-i", "sine=duration=10",
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                          "-shortest", movie.string() },
        true);
    benchmark::RegisterBenchmark("BM_ValidateFile", BM_ValidateFile, &movie);
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Media check pairs: ours (a batch, per file) against ffprobe without its start-up.
    std::vector<double> checkRatios;
    for (int pair = 0; pair < 7; ++pair) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i)
            benchmark::DoNotOptimize(LessonMediaValidation::plays(movie, true));
        const double ours = bench::secondsSince(start) / 20;
        std::vector<double> probe, startUp;
        for (int i = 0; i < 7; ++i) {
            start = std::chrono::steady_clock::now();
            bench::runProgram({ "ffprobe", "-v", "error", "-show_format", movie.string() }, true);
            probe.push_back(bench::secondsSince(start));
            start = std::chrono::steady_clock::now();
            bench::runProgram({ "ffprobe", "-version" }, true);
            startUp.push_back(bench::secondsSince(start));
        }
        const double anchor = median(probe) - median(startUp);
        std::printf(
            "pair %d: media check %.2f ms per file, ffprobe -show_format %.2f ms (start-up taken off)\n",
            pair + 1, ours * 1e3, anchor * 1e3);
        if (anchor > 0)
            checkRatios.push_back(ours / anchor);
    }

    const char* sizeText = std::getenv("GLYPHORY_BENCH_INTAKE_MB");
    const int mib = std::max(16, sizeText ? std::atoi(sizeText) : 2048);
    const Bytes data(1'048'576, 0x5A);
    std::vector<double> writeRatios, wholeRatios, flushRatios, writeMBps, ddMBps;
    for (int pair = 0; pair < 5; ++pair) {
        const fs::path round = work.path() / ("round-" + std::to_string(pair));
        syncAll();
        const Intake ours = receiveOnce(round, mib, data);
        fs::remove_all(round);
        syncAll();
        fs::create_directories(round);
        const double dd = ddSeconds(round / "dd.bin", mib, false);
        fs::remove_all(round);
        syncAll();
        fs::create_directories(round);
        const double ddSync = ddSeconds(round / "dd.bin", mib, true);
        fs::remove_all(round);
        const double mb = mib * 1.048576;
        std::printf("pair %d: intake chunks %.0f MB/s, dd bs=1M %.0f MB/s; intake with completion %.2f s "
                    "(completion %.2f s), dd conv=fdatasync %.2f s\n",
            pair + 1, mb / ours.chunks, mb / dd, ours.chunks + ours.completion, ours.completion, ddSync);
        writeRatios.push_back(dd / ours.chunks);
        wholeRatios.push_back((ours.chunks + ours.completion) / ddSync);
        // dd's own flush: the fdatasync run less the plain one.
        if (ddSync - dd > 0)
            flushRatios.push_back(ours.completion / (ddSync - dd));
        writeMBps.push_back(mb / ours.chunks);
        ddMBps.push_back(mb / dd);
    }
    std::printf("lesson of %d MiB in 1 MiB chunks\n", mib);
    std::printf("chunk writing speed / dd bs=1M: min %.2f, median %.2f (goal: at least 0.70)\n",
        minimum(writeRatios), median(writeRatios));
    std::printf("intake with completion flush / dd conv=fdatasync (time): min %.2f, median %.2f (goal: at "
                "most 1.20)\n",
        minimum(wholeRatios), median(wholeRatios));
    if (!flushRatios.empty())
        std::printf(
            "completion alone / dd's flush (fdatasync run less plain run) (time): min %.2f, median %.2f "
            "(goal: at most 1.20)\n",
            minimum(flushRatios), median(flushRatios));
    if (!checkRatios.empty())
        std::printf("media check / ffprobe -show_format (time, start-up taken off): min %.2f, median %.2f "
                    "(goal: below 1)\n",
            minimum(checkRatios), median(checkRatios));
    benchmark::Shutdown();
    return 0;
}
