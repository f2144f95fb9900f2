#pragma once
// What the benchmark programs share: a scratch folder, running an outside program (the anchor)
// and reading what it prints, and a reporter that keeps each run's figures for the ratio lines
// printed at the end. Main thread only.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace glyphory::bench {

// A fresh folder "<prefix>-XXXXXX" under the temporary folder ($TMPDIR or /tmp), removed with
// everything in it when the owner goes. Aborts the program when it cannot be made.
class WorkFolder {
public:
    explicit WorkFolder(const std::string& prefix);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

double secondsSince(std::chrono::steady_clock::time_point start);

// Seconds an external program needs to start and stop with no real work: the least of a few
// runs of `args`, measured once per argument list. An anchor that runs a command subtracts it.
double startupSeconds(const std::vector<std::string>& args);

// Runs a program found on PATH, without a shell, and waits for it; true when it exits with 0.
// `quiet` sends its standard output and error to /dev/null.
bool runProgram(const std::vector<std::string>& args, bool quiet = false);

// What a shell command line writes to its standard output; empty when it cannot be started.
std::string shellOutput(const std::string& command);

// Keeps, for every iteration run, the seconds per iteration and the bytes per second (when the
// run set them), by function name and arguments ("BM_SealOpen/16384").
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> secondsPerIteration;
    std::map<std::string, double> bytesPerSecond;
    void ReportRuns(const std::vector<Run>& runs) override;
};

// --- interleaved comparisons -------------------------------------------------------------
//
// Project and anchor run in turn, A B A B …, for at least five pairs, so a change in the
// machine's load hits both alike; each pair gives one ratio, and the summary prints the least
// and the median of them with the goal. An anchor is charged only for its work: an interpreter
// or program start-up is timed out (pythonWorkSeconds, commandWorkSeconds).

// One side's work, run once: returns the seconds the work took.
using TimedRun = std::function<double()>;

// A TimedRun that times `work` with the steady clock.
template<class F> TimedRun timed(F work)
{
    return [work]() mutable {
        const auto start = std::chrono::steady_clock::now();
        work();
        return secondsSince(start);
    };
}

// Processor seconds of this thread, and of the child processes that have finished, so that
// other work on a busy machine does not count against either side.
double threadCpuSeconds();
double childrenCpuSeconds();
// Processor seconds of this whole process (all its threads) so far.
double processCpuSeconds();

// A TimedRun that charges `work` with this thread's processor time: the mean of `repeat` runs.
template<class F> TimedRun cpuTimed(F work, int repeat = 1)
{
    return [work, repeat]() mutable {
        const double start = threadCpuSeconds();
        for (int i = 0; i < repeat; ++i)
            work();
        return (threadCpuSeconds() - start) / repeat;
    };
}

// Processor seconds the programs of `work` take (each run in turn, no shell) less those of
// `idle`, the same programs on a trivial input, so their start-up is not charged: the anchor's
// side of a cpuTimed comparison. At least a microsecond; negative when a program failed.
double commandsCpuWorkSeconds(
    const std::vector<std::vector<std::string>>& work, const std::vector<std::vector<std::string>>& idle);

// Processor seconds per 1920x1080 frame of libx264 (preset veryfast, one thread) encoding
// generated frames, the generation taken out: the cost of a frame to the video writer, for
// benches of one frame's drawing. Negative when ffmpeg cannot run.
double x264FrameCpuSeconds();

enum class Ratio {
    speed, // anchor seconds / project seconds: how many times faster than the anchor (higher is better)
    cost, // project seconds / anchor seconds: how many times the anchor's time (lower is better)
};

struct Comparison {
    std::string what; // "1 MiB chunk body encode"
    std::string anchor; // "Python json + base64"
    Ratio ratio = Ratio::speed;
    double goal = 0; // speed: at least this; cost: at most this; 0: no goal
    double bytes = 0; // bytes of work per run, for MB/s (0: not printed)
    double goalMBps = 0; // the project's own throughput goal in MB/s (0: none)
    bool warmUp = true; // one unrecorded pair first (caches, lazily made fixtures)
    double items = 0; // things done per run ("frame states"), for a rate goal in items per second
    std::string itemsName;
    double goalItemsPerSecond = 0; // the project's own rate goal (0: none)
};

struct PairSummary {
    Comparison comparison;
    std::vector<double> ours; // seconds per pair
    std::vector<double> anchor; // seconds per pair
    std::vector<double> ratios;
    double minRatio() const;
    double medianRatio() const;
    double medianOurs() const;
    double medianAnchor() const;
    // Judged on the median ratio (and the project's median throughput, when it has a goal).
    bool met() const;
    std::string line() const; // the summary with its goal line
};

constexpr int kMinPairs = 5;

// Sets a benchmark up for runPairs: `pairs` iterations (at least five), manual time.
benchmark::internal::Benchmark* pairs(benchmark::internal::Benchmark* b, int count = kMinPairs);

// The body of a benchmark registered through pairs(): runs project and anchor in turn once per
// iteration, reports the project's seconds as the iteration time, the ratios as counters, and
// keeps the summary for printSummaries().
void runPairs(
    benchmark::State& state, const Comparison& comparison, const TimedRun& ours, const TimedRun& anchor);

// Every summary kept so far, in the order run.
const std::vector<PairSummary>& summaries();
void printSummaries();

// Initialise, run the registered benchmarks with the recording reporter, print the summaries.
int runBenchmarks(int argc, char** argv);

// The real Python interpreter (sys.executable of `python3` on PATH, which may be a wrapper).
const std::string& pythonInterpreter();

// Runs `script` in the real interpreter with `args` (sys.argv[1:]); the script times its own
// work with time.perf_counter() and prints the seconds as the last thing on its output.
// Returns those seconds, or a negative value when the script failed.
double pythonWorkSeconds(const std::string& script, const std::vector<std::string>& args = {});

// Runs a program (no shell) and returns its wall seconds less its start-up: startupSeconds of
// `idle`, a run of the same program that does no work. Negative when the program failed.
double commandWorkSeconds(
    const std::vector<std::string>& args, const std::vector<std::string>& idle, bool quiet = true);

} // namespace glyphory::bench
