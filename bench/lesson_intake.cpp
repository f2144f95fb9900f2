// Receiving a lesson through the upload worker, without the network: a resume query, 1 MiB
// chunks appended to the staging folder, then the completion (checks, every file and folder
// forced to disk, the move into the library). The anchors run in the same run on the same file
// system: `dd bs=1M` writing as many bytes (the chunk phase), and `dd bs=1M conv=fdatasync`
// (the whole intake, flush included); both timed without their start-up (a `dd count=0` is
// taken off). Pairs alternate A B A B, at least five. Goals: chunk writing at least 70% of dd's
// speed; the whole intake with its completion flush within 1.2× of dd with fdatasync; the
// completion alone within 1.2× of dd's own flush (its fdatasync run less its plain run).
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
#include <string>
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
        events, [] { return false; }, Clock::system(), defaults, MountTable::system());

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

struct Fixture {
    bench::WorkFolder work { "lesson-intake-bench" };
    fs::path movie = work.path() / "movie.mp4";
    int mib = 2048;
    Bytes data = Bytes(1'048'576, 0x5A);
    int rounds = 0;

    Fixture()
    {
        // A 10 s 640×360 H.264 movie with AAC sound, a typical source video of a lesson.
        bench::runProgram({ "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                              "-i", "testsrc=size=640x360:rate=30:duration=10", "-f", "lavfi", "-i",
                              "sine=duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                              "yuv420p", "-c:a", "aac", "-shortest", movie.string() },
            true);
        const char* sizeText = std::getenv("GLYPHORY_BENCH_INTAKE_MB");
        mib = std::max(16, sizeText ? std::atoi(sizeText) : 2048);
        std::printf("lesson of %d MiB in 1 MiB chunks\n", mib);
    }

    // A fresh folder on the same file system, everything earlier on disk.
    fs::path round()
    {
        fs::path folder = work.path() / ("round-" + std::to_string(rounds++));
        fs::create_directories(folder);
        syncAll();
        return folder;
    }

    Intake receive()
    {
        const fs::path folder = round();
        const Intake out = receiveOnce(folder, mib, data);
        fs::remove_all(folder);
        return out;
    }

    double dd(bool fdatasync)
    {
        const fs::path folder = round();
        const double s = ddSeconds(folder / "dd.bin", mib, fdatasync);
        fs::remove_all(folder);
        return s;
    }

    double megabytes() const { return mib * 1.048576; }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_IntakeChunks_vs_Dd(benchmark::State& state)
{
    Fixture& f = fixture();
    bench::Comparison c { "intake chunk writing", "dd bs=1M", bench::Ratio::speed, 0.7 };
    c.bytes = f.megabytes() * 1e6;
    c.warmUp = false;
    bench::runPairs(
        state, c, [&] { return f.receive().chunks; }, [&] { return f.dd(false); });
}

void BM_IntakeWhole_vs_DdFdatasync(benchmark::State& state)
{
    Fixture& f = fixture();
    bench::Comparison c { "intake with completion flush", "dd bs=1M conv=fdatasync", bench::Ratio::cost,
        1.2 };
    c.bytes = f.megabytes() * 1e6;
    c.warmUp = false;
    bench::runPairs(
        state, c,
        [&] {
            const Intake i = f.receive();
            return i.chunks + i.completion;
        },
        [&] { return f.dd(true); });
}

void BM_IntakeCompletion_vs_DdFlush(benchmark::State& state)
{
    Fixture& f = fixture();
    bench::Comparison c { "intake completion alone", "dd's flush (its fdatasync run less its plain run)",
        bench::Ratio::cost, 1.2 };
    c.warmUp = false;
    bench::runPairs(
        state, c, [&] { return f.receive().completion; },
        [&] { return std::max(1e-6, f.dd(true) - f.dd(false)); });
}

// The media check per file, in process (a batch of 20), against ffprobe without its start-up.
void BM_MediaCheck_vs_Ffprobe(benchmark::State& state)
{
    const fs::path& movie = fixture().movie;
    bench::runPairs(
        state,
        { "media check per file", "ffprobe -v error -show_format, start-up taken off", bench::Ratio::cost,
            1.0 },
        [&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 20; ++i)
                benchmark::DoNotOptimize(LessonMediaValidation::plays(movie, true));
            return bench::secondsSince(start) / 20;
        },
        [&] {
            std::vector<double> probe, startUp;
            for (int i = 0; i < 7; ++i) {
                auto start = std::chrono::steady_clock::now();
                bench::runProgram({ "ffprobe", "-v", "error", "-show_format", movie.string() }, true);
                probe.push_back(bench::secondsSince(start));
                start = std::chrono::steady_clock::now();
                bench::runProgram({ "ffprobe", "-version" }, true);
                startUp.push_back(bench::secondsSince(start));
            }
            return std::max(1e-6, median(probe) - median(startUp));
        });
}

BENCHMARK(BM_MediaCheck_vs_Ffprobe)->Apply([](auto* b) { bench::pairs(b, 7); });
BENCHMARK(BM_IntakeChunks_vs_Dd)->Apply([](auto* b) { bench::pairs(b); });
BENCHMARK(BM_IntakeWhole_vs_DdFdatasync)->Apply([](auto* b) { bench::pairs(b); });
BENCHMARK(BM_IntakeCompletion_vs_DdFlush)->Apply([](auto* b) { bench::pairs(b); });

} // namespace

int main(int argc, char** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("app.glyphory.studio.*.info=false"));
    fixture();
    return bench::runBenchmarks(argc, argv);
}
