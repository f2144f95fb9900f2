#pragma once
// What the benchmark programs share: a scratch folder, running an outside program (the anchor)
// and reading what it prints, and a reporter that keeps each run's figures for the ratio lines
// printed at the end. Main thread only.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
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

} // namespace glyphory::bench
