// Moving a lesson library between two file systems, verified: ours (copy through temporaries,
// fsync, page cache dropped, SHA-256 read-back, switch, originals removed) against
// `cp -a SRC DST && sync` and `rsync -a --checksum SRC/ DST/` in the same run, A B C A B C for
// five rounds. Each round first builds the library again in the source (not timed).
// GLYPHORY_MOVE_BENCH_BYTES sets the library's size (default 5 GB, in 8 lessons);
// GLYPHORY_MOVE_BENCH_DEST a folder on the other file system (default /dev/shm).
// Goal: within 1.5x of cp+sync including verification, and faster than rsync with checksums.

#include "core/lesson/Project.h"
#include "core/lesson/ProjectBundle.h"
#include "core/storage/LessonMigration.h"
#include "core/support/AtomicFile.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

using namespace glyphory;
namespace fs = std::filesystem;

namespace {

constexpr int lessons = 8;

std::int64_t libraryBytes()
{
    const char* text = std::getenv("GLYPHORY_MOVE_BENCH_BYTES");
    return text ? std::atoll(text) : 5'000'000'000LL;
}

void makeLibrary(const fs::path& root, std::int64_t bytes)
{
    fs::create_directories(root);
    std::mt19937_64 random(5);
    std::vector<std::uint64_t> block(1 << 17);
    for (int i = 0; i < lessons; ++i) {
        const ProjectBundle bundle = ProjectBundle::createExactly(root, "Lesson " + std::to_string(i));
        Project project;
        project.id = Uuid::random();
        bundle.save(project, {}, {});
        fs::create_directories(bundle.mediaFolder());
        std::ofstream out(bundle.mediaFolder() / "video.mov", std::ios::binary);
        for (std::int64_t left = bytes / lessons; left > 0;) {
            for (auto& word : block)
                word = random();
            const auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size() * 8));
            out.write(reinterpret_cast<const char*>(block.data()), n);
            left -= n;
        }
    }
    bench::runProgram({ "sync" });
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_ProgressText(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(migrationProgressText({ 3, 8, 1'875'000'000, 5'000'000'000 }));
}
BENCHMARK(BM_ProgressText);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const std::int64_t bytes = libraryBytes();
    const char* destText = std::getenv("GLYPHORY_MOVE_BENCH_DEST");
    bench::WorkFolder source("lesson-move-bench");
    const fs::path destParent = destText ? fs::path(destText) : fs::path("/dev/shm");
    const fs::path src = source.path() / "Lessons";
    const fs::path dst = destParent / "glyphory-lesson-move-bench";
    Defaults defaults(source.path() / "settings.ini");

    std::vector<double> ours, cp, rsync, toCp, toRsync;
    bool ok = true;
    for (int round = 0; round < 5; ++round) {
        double t[3];
        for (int which = 0; which < 3; ++which) {
            fs::remove_all(src);
            fs::remove_all(dst);
            makeLibrary(src, bytes);
            const auto start = std::chrono::steady_clock::now();
            if (which == 0)
                LessonMigration::migrateBundles(src, dst, std::nullopt, [](const MigrationProgress&) {},
                    { defaults, MountTable::system() });
            else if (which == 1)
                ok = bench::runProgram({ "cp", "-a", src.string(), dst.string() })
                    && bench::runProgram({ "sync" }) && ok;
            else
                ok = bench::runProgram(
                         { "rsync", "-a", "--checksum", src.string() + "/", dst.string() + "/" })
                    && ok;
            t[which] = bench::secondsSince(start);
        }
        ours.push_back(t[0]);
        cp.push_back(t[1]);
        rsync.push_back(t[2]);
        toCp.push_back(t[0] / t[1]);
        toRsync.push_back(t[0] / t[2]);
        std::printf("round %d: ours %.2f s, cp -a && sync %.2f s, rsync -a --checksum %.2f s\n", round + 1,
            t[0], t[1], t[2]);
    }
    fs::remove_all(dst);
    if (!ok)
        std::printf("cp, sync or rsync failed: the figures are not comparable\n");
    std::printf("library %.2f GB from %s to %s\n", bytes / 1e9, src.c_str(), dst.c_str());
    std::printf("ours / cp -a && sync: min %.2f, median %.2f (goal: at most 1.5)\n",
        *std::min_element(toCp.begin(), toCp.end()), median(toCp));
    std::printf("ours / rsync -a --checksum: min %.2f, median %.2f (goal: below 1)\n",
        *std::min_element(toRsync.begin(), toRsync.end()), median(toRsync));
    benchmark::Shutdown();
    return 0;
}
