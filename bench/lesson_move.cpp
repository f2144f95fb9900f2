// Moving a lesson library between two file systems, verified: ours (copy through temporaries,
// fsync, page cache dropped, SHA-256 read-back, switch, originals removed) against
// `cp -a SRC DST` followed by `sync` of the copied files only, and `rsync -a --checksum SRC/ DST/`
// in the same run, each in five interleaved pairs. Every run first builds the library again in
// the source (not timed), and drops it from the page cache so each side reads it from the drive.
// GLYPHORY_MOVE_BENCH_BYTES sets the library's size (a number, "2e9" allowed; default 2 GB) in
// 12 lessons of different sizes, each a large video, a smaller one, narration and a few small
// documents; GLYPHORY_MOVE_BENCH_DEST a folder on the other file system (default /dev/shm).
// Goal: within 1.5x of cp + sync including verification, and no slower than rsync with checksums.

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

#include <fcntl.h>
#include <unistd.h>

using namespace glyphory;
namespace fs = std::filesystem;

namespace {

constexpr int lessons = 12;

// The byte count as a number ("4e8" is 400,000,000, not 4); the default for a missing or
// unreadable text, which is said.
std::int64_t libraryBytes()
{
    constexpr std::int64_t fallback = 2'000'000'000LL;
    const char* text = std::getenv("GLYPHORY_MOVE_BENCH_BYTES");
    if (!text)
        return fallback;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 1e6) || value > 1e13) {
        std::fprintf(
            stderr, "GLYPHORY_MOVE_BENCH_BYTES=%s is not a size from 1e6 to 1e13; using 2e9\n", text);
        return fallback;
    }
    return static_cast<std::int64_t>(value);
}

void writeRandom(const fs::path& file, std::int64_t bytes, std::mt19937_64& random)
{
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(file, std::ios::binary);
    for (std::int64_t left = bytes; left > 0;) {
        for (auto& word : block)
            word = random();
        const auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), n);
        left -= n;
    }
}

// Lesson i holds a share of the library growing with i (1 : 2 : … : 12), split into a video
// (70 %), a selfie video (20 %), narration (10 %) and small documents.
void makeLibrary(const fs::path& root, std::int64_t bytes)
{
    fs::create_directories(root);
    std::mt19937_64 random(5);
    const std::int64_t shares = lessons * (lessons + 1) / 2;
    for (int i = 0; i < lessons; ++i) {
        const ProjectBundle bundle = ProjectBundle::createExactly(root, "Lesson " + std::to_string(i));
        Project project;
        project.id = Uuid::random();
        bundle.save(project, {}, {});
        fs::create_directories(bundle.mediaFolder());
        const std::int64_t share = bytes / shares * (i + 1);
        writeRandom(bundle.mediaFolder() / "video.mov", share * 7 / 10, random);
        writeRandom(bundle.mediaFolder() / "selfie.mov", share * 2 / 10, random);
        writeRandom(bundle.mediaFolder() / "narration.caf", share / 10 - 64 * 1024, random);
        for (int d = 0; d < 4; ++d)
            writeRandom(bundle.mediaFolder() / ("page-" + std::to_string(d) + ".png"), 16 * 1024, random);
    }
    // Written back and dropped from memory: every side starts from the drive.
    bench::runProgram({ "sync", "-f", root.string() });
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) {
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
        }
}

// The regular files under `root`, for a sync of those only.
std::vector<std::string> filesUnder(const fs::path& root)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() || entry.is_directory())
            out.push_back(entry.path().string());
    out.push_back(root.string());
    return out;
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
    movePairs(state, "cp -a, then sync of the copied files and folders", 1.5, [](const Move& m) {
        if (!bench::runProgram({ "cp", "-a", m.src.string(), m.dst.string() }))
            return false;
        std::vector<std::string> sync { "sync" };
        const auto copied = filesUnder(m.dst);
        sync.insert(sync.end(), copied.begin(), copied.end());
        return bench::runProgram(sync);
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
