// The library scan and the pause/resume join of a desktop-side export, against outside anchors
// measured in the same run.
//
// Scan: 500 generated lessons with 3 narration segments each. Cold = a fresh duration cache (every
// segment opened), warm = the cache of the previous scan (only stat calls). Anchor: the shell
// command `jq -r .id */project.json` plus one `ffprobe` per lesson on its first segment, start-up
// included (that is what a script doing the same job pays). Goals: cold ≤ 2 s, warm ≤ 0.3 s.
//
// Join: the trim of the first part and the stitch of two parts (our remux with the narration
// rebuilt) against `ffmpeg -f concat -c copy` on the same parts (start-up taken out).
//
// Rounds alternate ours and the anchor, A B A B, five pairs; the summary prints the min and
// median ratio (our time / the anchor's) with the goals (cold: at least 250 lessons a second,
// warm: at least 1,667 a second).

#include "bench/support/BenchSupport.h"
#include "core/lesson/ProjectBundle.h"
#include "core/library/LessonScan.h"
#include "render/video/MovieStitch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

namespace glyphory {
namespace {
namespace fs = std::filesystem;

void writeWav(const fs::path& file, int frames)
{
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
    out.write("data", 4);
    u32(frames * 2);
    const std::string silence(std::size_t(frames) * 2, '\0');
    out.write(silence.data(), std::streamsize(silence.size()));
}

// One lesson saved for real, then copied with a fresh id into each of the other folders.
void makeLessons(const fs::path& root, int count)
{
    fs::create_directories(root);
    Project p;
    p.id = Uuid::random();
    p.createdAt = Date { 1000 };
    p.duration = 30;
    for (int s = 0; s < 3; ++s)
        p.audioSegments.push_back({ "audio/seg-" + std::to_string(s) + ".wav", 10.0 * s });
    const auto model = ProjectBundle::createExactly(root, "Lesson 0");
    model.save(p, {}, {});
    fs::create_directories(model.url() / "audio");
    for (int s = 0; s < 3; ++s)
        writeWav(model.url() / ("audio/seg-" + std::to_string(s) + ".wav"), 8000 * (2 + s));
    std::ifstream in(model.projectURL());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto idText = p.id.toString();
    for (int i = 1; i < count; ++i) {
        const auto folder = root / ("Lesson " + std::to_string(i) + ".glyphory");
        fs::copy(model.url(), folder, fs::copy_options::recursive);
        auto copy = text;
        copy.replace(copy.find(idText), idText.size(), Uuid::random().toString());
        std::ofstream(folder / "project.json", std::ios::trunc) << copy;
    }
}

double timeAnchorScan(const fs::path& root)
{
    const auto start = std::chrono::steady_clock::now();
    const auto out = bench::shellOutput("cd '" + root.string()
        + "' && jq -r .id */project.json >/dev/null && for d in *.glyphory; do ffprobe -v error "
          "-show_entries "
          "format=duration -of csv=p=0 \"$d/audio/seg-0.wav\"; done | wc -l");
    benchmark::DoNotOptimize(out);
    return out.empty() ? -1 : bench::secondsSince(start);
}

constexpr int kLessons = 500;

struct Library {
    bench::WorkFolder work { "lesson-library" };
    fs::path root = work.path() / "Lessons";
    LibraryPlaces places { { root }, work.path() / "Exports", {} };

    Library()
    {
        makeLessons(root, kLessons);
        LessonDurationCache first;
        scanLessons(places, &first); // page cache warmed for both sides
    }

    // Seconds of one scan with `cache`; negative when it did not list every lesson.
    double scan(LessonDurationCache& cache) const
    {
        const auto start = std::chrono::steady_clock::now();
        const auto lessons = scanLessons(places, &cache);
        const double seconds = bench::secondsSince(start);
        return lessons.size() == std::size_t(kLessons) ? seconds : -1;
    }
};

Library& library()
{
    static Library l;
    return l;
}

bench::Comparison scanComparison(const std::string& what, double goalSeconds)
{
    bench::Comparison c { what + " scan of 500 lessons", "jq -r .id plus one ffprobe per lesson",
        bench::Ratio::cost };
    c.items = kLessons;
    c.itemsName = "lessons";
    c.goalItemsPerSecond = kLessons / goalSeconds;
    return c;
}

// Cold: a fresh duration cache, every segment opened.
void BM_ColdScan_vs_JqFfprobe(benchmark::State& state)
{
    const Library& l = library();
    bench::runPairs(
        state, scanComparison("cold", 2.0),
        [&] {
            LessonDurationCache cache;
            return l.scan(cache);
        },
        [&] { return timeAnchorScan(l.root); });
}

// Warm: the cache of the previous scan, only stat calls.
void BM_WarmScan_vs_JqFfprobe(benchmark::State& state)
{
    const Library& l = library();
    LessonDurationCache cache;
    l.scan(cache);
    bench::runPairs(
        state, scanComparison("warm", 0.3), [&] { return l.scan(cache); },
        [&] { return timeAnchorScan(l.root); });
}

// The join of a render cut by a pause: the trim of the first part and the stitch of both.
void BM_TrimStitch_vs_FfmpegConcat(benchmark::State& state)
{
    bench::WorkFolder work("lesson-join");
    const auto make = [&](const std::string& name, int start, int frames) {
        bench::runProgram({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc=size=1280x720:rate=30,trim=start_frame=" + std::to_string(start)
                                  + ",setpts=PTS-STARTPTS",
                              "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-frames:v",
                              std::to_string(frames), "-shortest", "-c:v", "libx264", "-preset", "ultrafast",
                              "-bf", "0", "-c:a", "aac", (work.path() / name).string() },
            true);
    };
    make("part-0-full.mp4", 0, 330); // the render cut by the pause wrote a little more than it kept
    make("part-1.mp4", 300, 600);
    std::ofstream(work.path() / "list.txt") << "file 'part-0.mp4'\nfile 'part-1.mp4'\n";
    bench::runPairs(
        state,
        { "pause/resume trim + stitch", "ffmpeg -f concat -c copy of the same parts, start-up taken off",
            bench::Ratio::cost },
        [&] {
            fs::copy_file(work.path() / "part-0-full.mp4", work.path() / "part-0.mp4",
                fs::copy_options::overwrite_existing);
            const auto start = std::chrono::steady_clock::now();
            trimMovie(work.path() / "part-0.mp4", 10.0);
            stitchMovies(
                { work.path() / "part-0.mp4", work.path() / "part-1.mp4" }, work.path() / "lesson.mp4");
            return bench::secondsSince(start);
        },
        [&] {
            return bench::commandWorkSeconds({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat",
                                                 "-safe", "0", "-i", (work.path() / "list.txt").string(),
                                                 "-c", "copy", (work.path() / "concat.mp4").string() },
                { "ffmpeg", "-nostdin", "-version" });
        });
}

BENCHMARK(BM_ColdScan_vs_JqFfprobe)->Apply([](auto* b) { bench::pairs(b); });
BENCHMARK(BM_WarmScan_vs_JqFfprobe)->Apply([](auto* b) { bench::pairs(b); });
BENCHMARK(BM_TrimStitch_vs_FfmpegConcat)->Apply([](auto* b) { bench::pairs(b); });

} // namespace
} // namespace glyphory

int main(int argc, char** argv)
{
    return glyphory::bench::runBenchmarks(argc, argv);
}
