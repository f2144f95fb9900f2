// Moving a lesson library between two file systems, verified: ours (copy through temporaries,
// fsync, page cache dropped, SHA-256 read-back, switch, originals removed) against
// `cp -a SRC DST && sync` and `rsync -a --checksum SRC/ DST/` in the same run, each in five
// interleaved pairs. Every run first builds the library again in the source (not timed).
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

struct Move {
    std::int64_t bytes = libraryBytes();
    bench::WorkFolder source { "lesson-move-bench" };
    fs::path src = source.path() / "Lessons";
    fs::path dst;
    Defaults defaults { source.path() / "settings.ini" };

    Move()
    {
        const char* destText = std::getenv("GLYPHORY_MOVE_BENCH_DEST");
        dst = (destText ? fs::path(destText) : fs::path("/dev/shm")) / "glyphory-lesson-move-bench";
        std::printf("library %.2f GB from %s to %s\n", double(bytes) / 1e9, src.c_str(), dst.c_str());
    }
    ~Move() { fs::remove_all(dst); }

    // Seconds of `work` on a freshly built library; negative when it failed.
    template<class F> double run(F work)
    {
        fs::remove_all(src);
        fs::remove_all(dst);
        makeLibrary(src, bytes);
        const auto start = std::chrono::steady_clock::now();
        return work() ? bench::secondsSince(start) : -1;
    }

    double ours()
    {
        return run([&] {
            LessonMigration::migrateBundles(
                src, dst, std::nullopt, [](const MigrationProgress&) {}, { defaults, MountTable::system() });
            return true;
        });
    }
};

Move& move()
{
    static Move m;
    return m;
}

// Ours against `command` run on a library built afresh for it too.
void movePairs(benchmark::State& state, const std::string& anchor, double goal,
    const std::function<bool(const Move&)>& command)
{
    Move& m = move();
    bench::Comparison c { "verified move of the library", anchor, bench::Ratio::cost, goal };
    c.bytes = double(m.bytes);
    c.warmUp = false;
    bench::runPairs(
        state, c, [&] { return m.ours(); }, [&] { return m.run([&] { return command(m); }); });
}

void BM_Move_vs_CpSync(benchmark::State& state)
{
    movePairs(state, "cp -a && sync", 1.5, [](const Move& m) {
        return bench::runProgram({ "cp", "-a", m.src.string(), m.dst.string() })
            && bench::runProgram({ "sync" });
    });
}

void BM_Move_vs_RsyncChecksum(benchmark::State& state)
{
    movePairs(state, "rsync -a --checksum", 1.0, [](const Move& m) {
        return bench::runProgram({ "rsync", "-a", "--checksum", m.src.string() + "/", m.dst.string() + "/" });
    });
}

BENCHMARK(BM_Move_vs_CpSync)->Apply([](auto* b) { bench::pairs(b); });
BENCHMARK(BM_Move_vs_RsyncChecksum)->Apply([](auto* b) { bench::pairs(b); });

void BM_ProgressText(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(migrationProgressText({ 3, 8, 1'875'000'000, 5'000'000'000 }));
}
BENCHMARK(BM_ProgressText);

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks(argc, argv);
}
