/*
 * Times project code against outside programs and turns the paired seconds into ratios, medians
 * and goal verdicts. runPairs adds a summary to a list that lives as long as the process, and
 * printSummaries reads it once the benchmarks have run, the order runBenchmarks keeps. Anchors are
 * spawned through runProgram or a shell pipe; their start-up is either measured and subtracted or
 * left out by a script that times itself. Failure travels as a negative number of seconds up to
 * runPairs, which then stops the benchmark and keeps no summary.
 */
#include "bench/support/BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

namespace glyphory::bench {

namespace fs = std::filesystem;

WorkFolder::WorkFolder(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string that ends
    // with them; afterwards it holds the real folder name. An empty TMPDIR counts as unset.
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("cannot create a work folder");
        std::abort();
    }
    m_path = pattern;
}

WorkFolder::~WorkFolder()
{
    // With an error code, a file-system failure during clean-up is dropped; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool runProgram(const std::vector<std::string>& args, bool quiet)
{
    // The pointers refer to the strings in `args`, which outlive the call. posix_spawnp wants
    // non-const pointers and a null at the end, and takes argv[0] as the program, so `args` must
    // not be empty.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No anchor reads the terminal: a program waiting on it would stall the pair.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code, so it counts as a failure too. The wait also
    // adds the child's processor time to what childrenCpuSeconds reads.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string shellOutput(const std::string& command)
{
    // The pipe is closed by pclose on every way out, which also waits for the shell; unique_ptr
    // skips the deleter when popen gave null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    if (!pipe)
        return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    return out;
}

double startupSeconds(const std::vector<std::string>& args)
{
    // Keyed by the whole argument list, so the same program with another trivial input is measured
    // anew. The first call costs five runs, later ones a lookup.
    static std::map<std::vector<std::string>, double> measured;
    if (const auto it = measured.find(args); it != measured.end())
        return it->second;
    double least = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        runProgram(args, true);
        const double s = secondsSince(start);
        // Other load can only lengthen a run, so the least of the five is nearest to the true
        // start-up. The first run sets the value, since starting from 0 would keep it at 0.
        least = i == 0 ? s : std::min(least, s);
    }
    measured[args] = least;
    return least;
}

double threadCpuSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double childrenCpuSeconds()
{
    // A running total over children already waited for, user and system time together; only the
    // difference between two readings says what a command cost.
    rusage u {};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double processCpuSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double commandsCpuWorkSeconds(
    const std::vector<std::vector<std::string>>& work, const std::vector<std::vector<std::string>>& idle)
{
    const auto run = [](const std::vector<std::vector<std::string>>& commands) {
        // The counter covers the whole process, so the commands run one after another and no other
        // child may be reaped in between.
        const double start = childrenCpuSeconds();
        for (const auto& c : commands)
            if (!runProgram(c, true))
                return -1.0;
        return childrenCpuSeconds() - start;
    };
    const double busy = run(work);
    const double still = run(idle);
    if (busy < 0 || still < 0)
        return -1;
    // The floor keeps noise from turning a tiny difference into zero or less, which runPairs would
    // take for a failure.
    return std::max(1e-6, busy - still);
}

double x264FrameCpuSeconds()
{
    constexpr int frames = 24;
    // Both commands generate and convert the same 24 frames and differ only in the encoder, so
    // subtracting leaves the encoding. With 0.60 s against 0.12 s, the result is 0.48 / 24 = 0.02
    // s per frame.
    const auto command = [](bool encode) {
        std::vector<std::string> args { "ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-threads", "1",
            "-filter_threads", "1", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-frames:v",
            std::to_string(frames), "-pix_fmt", "yuv420p" };
        if (encode)
            args.insert(
                args.end(), { "-c:v", "libx264", "-preset", "veryfast", "-x264-params", "threads=1" });
        args.insert(args.end(), { "-f", "null", "-" });
        return args;
    };
    const double s = commandsCpuWorkSeconds({ command(true) }, { command(false) });
    return s < 0 ? s : s / frames;
}

void RecordingReporter::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        // Aggregate rows such as means over repetitions are passed over, as they would overwrite
        // the figure stored under the same name.
        if (run.run_type != Run::RT_Iteration)
            continue;
        const std::string name = run.run_name.function_name
            + (run.run_name.args.empty() ? std::string() : "/" + run.run_name.args);
        if (run.iterations > 0)
            secondsPerIteration[name] = run.real_accumulated_time / double(run.iterations);
        if (const auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
            bytesPerSecond[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
}

namespace {

// Takes a copy, so sorting leaves the caller's values in run order. Five values give v[2]; six
// give the mean of v[2] and v[3].
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<PairSummary>& kept()
{
    static std::vector<PairSummary> all;
    return all;
}

// Makes one shell word of any text: a single quote closes the quoting, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    return out + "'";
}

} // namespace

// For a cost ratio the least is the project's best pair, for a speed ratio its worst.
double PairSummary::minRatio() const
{
    return ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
}

double PairSummary::medianRatio() const
{
    return median(ratios);
}
double PairSummary::medianOurs() const
{
    return median(ours);
}
double PairSummary::medianAnchor() const
{
    return median(anchor);
}

// Goals left at 0 are ignored and the others must all hold. A speed goal of 2 passes at a median
// of 2.5, while a cost goal of 1.5 fails at 1.6. MB are decimal: 1,000,000 bytes in 0.01 s make
// 100 MB/s.
bool PairSummary::met() const
{
    const Comparison& c = comparison;
    bool ok = true;
    if (c.goal > 0)
        ok = c.ratio == Ratio::speed ? medianRatio() >= c.goal : medianRatio() <= c.goal;
    if (c.goalMBps > 0 && c.bytes > 0)
        ok = ok && c.bytes / medianOurs() / 1e6 >= c.goalMBps;
    if (c.goalItemsPerSecond > 0 && c.items > 0)
        ok = ok && c.items / medianOurs() >= c.goalItemsPerSecond;
    return ok;
}

std::string PairSummary::line() const
{
    const Comparison& c = comparison;
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(2);
    out << c.what << " vs " << c.anchor << " (" << ratios.size() << " interleaved pairs): ours "
        << medianOurs() * 1e3 << " ms, anchor " << medianAnchor() * 1e3 << " ms";
    if (c.bytes > 0)
        out << " (" << c.bytes / medianOurs() / 1e6 << " vs " << c.bytes / medianAnchor() / 1e6 << " MB/s)";
    if (c.items > 0)
        out << " (" << std::llround(c.items / medianOurs()) << " " << c.itemsName << " per second)";
    out << "; " << (c.ratio == Ratio::speed ? "speed" : "cost") << " ratio min " << minRatio() << "x, median "
        << medianRatio() << "x";
    std::string goal;
    if (c.goal > 0)
        goal = (c.ratio == Ratio::speed ? "at least " : "at most ") + [&] {
            // A fresh stream has default formatting, so a goal of 1.5 prints as 1.5 and not as
            // 1.50, as `out` would print it.
            std::ostringstream g;
            g << c.goal;
            return g.str();
        }() + "x";
    if (c.goalMBps > 0) {
        std::ostringstream g;
        g << (goal.empty() ? "" : ", ") << "at least " << c.goalMBps << " MB/s";
        goal += g.str();
    }
    if (c.goalItemsPerSecond > 0) {
        std::ostringstream g;
        g << (goal.empty() ? "" : ", ") << "at least " << std::llround(c.goalItemsPerSecond) << " "
          << c.itemsName << " per second";
        goal += g.str();
    }
    if (!goal.empty())
        out << "\n  goal: " << goal << " -> " << (met() ? "met" : "MISSED");
    else
        out << "\n  goal: none set (the anchor is a floor to watch)";
    return out.str();
}

benchmark::internal::Benchmark* pairs(benchmark::internal::Benchmark* b, int count)
{
    // The fixed iteration count stops the library from choosing its own, and manual time makes it
    // use what runPairs passes to SetIterationTime. A count of 3 is raised to 5.
    return b->Iterations(std::max(count, kMinPairs))->UseManualTime()->Unit(benchmark::kMillisecond);
}

void runPairs(
    benchmark::State& state, const Comparison& comparison, const TimedRun& ours, const TimedRun& anchor)
{
    if (state.max_iterations < kMinPairs) {
        state.SkipWithError("an interleaved comparison needs at least five pairs");
        return;
    }
    if (comparison.warmUp) {
        ours();
        anchor();
    }
    PairSummary summary { comparison, {}, {}, {} };
    for (auto _ : state) {
        const double a = ours();
        const double b = anchor();
        // The command helpers return a negative value on failure and a small positive floor
        // otherwise, so zero or less cannot be a real measurement here.
        if (a <= 0 || b <= 0) {
            state.SkipWithError("a side of the comparison failed");
            return;
        }
        state.SetIterationTime(a);
        summary.ours.push_back(a);
        summary.anchor.push_back(b);
        // With 2 s for the project and 4 s for the anchor, speed gives 2 and cost gives 0.5.
        summary.ratios.push_back(comparison.ratio == Ratio::speed ? b / a : a / b);
    }
    // The library wants the total over all iterations and divides it by the manual time, so the
    // rate is the project's alone.
    if (comparison.bytes > 0)
        state.SetBytesProcessed(std::int64_t(comparison.bytes * double(state.iterations())));
    state.counters["anchor_ms"] = summary.medianAnchor() * 1e3;
    state.counters["ratio_min"] = summary.minRatio();
    state.counters["ratio_median"] = summary.medianRatio();
    // Must come last, because the counters above read the summary that is moved away here.
    kept().push_back(std::move(summary));
}

const std::vector<PairSummary>& summaries()
{
    return kept();
}

void printSummaries()
{
    if (kept().empty())
        return;
    std::cout << "\n";
    for (const PairSummary& s : kept())
        std::cout << s.line() << "\n";
    std::cout.flush();
}

int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummaries();
    // A missed goal shows only in the printed text; the exit code stays 0.
    return 0;
}

const std::string& pythonInterpreter()
{
    static const std::string path = [] {
        std::string out = shellOutput("python3 -c 'import os,sys; print(os.path.realpath(sys.executable))'");
        // The trailing newline would otherwise become part of the quoted path and name no existing
        // program.
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out.empty() ? std::string("python3") : out;
    }();
    return path;
}

double pythonWorkSeconds(const std::string& script, const std::vector<std::string>& args)
{
    std::string command = quoted(pythonInterpreter()) + " -c " + quoted(script);
    for (const auto& a : args)
        command += " " + quoted(a);
    const std::string out = shellOutput(command);
    // Picks out the last word of the output. For "ok 0.25" and a newline, `end` is 6 and `start`
    // is 2, so four characters from index 3 are parsed as 0.25. When nothing separates the words,
    // parsing begins at index 0.
    const auto end = out.find_last_not_of(" \n");
    if (end == std::string::npos)
        return -1;
    const auto start = out.find_last_of(" \n", end);
    try {
        return std::stod(out.substr(start == std::string::npos ? 0 : start + 1,
            end - (start == std::string::npos ? 0 : start + 1) + 1));
    } catch (const std::exception&) {
        return -1;
    }
}

double commandWorkSeconds(
    const std::vector<std::string>& args, const std::vector<std::string>& idle, bool quiet)
{
    // Measured before the clock starts, so the first call's five idle runs are not charged to the
    // command.
    const double startup = startupSeconds(idle);
    const auto start = std::chrono::steady_clock::now();
    if (!runProgram(args, quiet))
        return -1;
    return std::max(secondsSince(start) - startup, 1e-9);
}

} // namespace glyphory::bench
