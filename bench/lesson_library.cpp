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
// Rounds alternate ours and the anchor, A B A B, five pairs.

#include "bench/support/BenchSupport.h"
#include "core/lesson/ProjectBundle.h"
#include "core/library/LessonScan.h"
#include "render/video/MovieStitch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace glyphory {
namespace {
namespace fs = std::filesystem;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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

double timeScan(const LibraryPlaces& places, LessonDurationCache& cache, std::size_t expected)
{
    const auto start = std::chrono::steady_clock::now();
    const auto lessons = scanLessons(places, &cache);
    const double seconds = bench::secondsSince(start);
    if (lessons.size() != expected)
        std::printf("scan listed %zu lessons, expected %zu\n", lessons.size(), expected);
    return seconds;
}

double timeAnchorScan(const fs::path& root)
{
    const auto start = std::chrono::steady_clock::now();
    const auto out = bench::shellOutput("cd '" + root.string()
        + "' && jq -r .id */project.json >/dev/null && for d in *.glyphory; do ffprobe -v error "
          "-show_entries "
          "format=duration -of csv=p=0 \"$d/audio/seg-0.wav\"; done | wc -l");
    benchmark::DoNotOptimize(out);
    return bench::secondsSince(start);
}

void printRatios(
    const char* what, const std::vector<double>& ours, const std::vector<double>& anchor, const char* goal)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(ours[i] / anchor[i]);
    std::printf("%s: ours min %.3f s median %.3f s; anchor median %.3f s; ratio min %.4f median %.4f; %s\n",
        what, *std::min_element(ours.begin(), ours.end()), median(ours), median(anchor),
        *std::min_element(ratios.begin(), ratios.end()), median(ratios), goal);
}

void scanBenchmark()
{
    bench::WorkFolder work("lesson-library");
    const auto root = work.path() / "Lessons";
    constexpr int count = 500;
    makeLessons(root, count);
    const LibraryPlaces places { { root }, work.path() / "Exports", {} };
    std::vector<double> cold, warm, anchor;
    {
        LessonDurationCache first;
        timeScan(places, first, count); // page cache warmed for both sides
    }
    for (int pair = 0; pair < 5; ++pair) {
        LessonDurationCache cache;
        cold.push_back(timeScan(places, cache, count));
        warm.push_back(timeScan(places, cache, count));
        anchor.push_back(timeAnchorScan(root));
        std::printf("pair %d: cold %.3f s, warm %.3f s, jq + ffprobe per lesson %.3f s\n", pair + 1,
            cold.back(), warm.back(), anchor.back());
    }
    printRatios("cold scan of 500 lessons / anchor", cold, anchor, "goal: cold <= 2 s");
    printRatios("warm scan of 500 lessons / anchor", warm, anchor, "goal: warm <= 0.3 s");
}

void joinBenchmark()
{
    bench::WorkFolder work("lesson-join");
    const auto make = [&](const std::string& name, int start, int frames) {
        bench::runProgram({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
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
    std::vector<double> ours, anchor;
    for (int pair = 0; pair < 5; ++pair) {
        fs::copy_file(work.path() / "part-0-full.mp4", work.path() / "part-0.mp4",
            fs::copy_options::overwrite_existing);
        auto start = std::chrono::steady_clock::now();
        trimMovie(work.path() / "part-0.mp4", 10.0);
        stitchMovies({ work.path() / "part-0.mp4", work.path() / "part-1.mp4" }, work.path() / "lesson.mp4");
        ours.push_back(bench::secondsSince(start));

        start = std::chrono::steady_clock::now();
        bench::runProgram(
            { "ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                (work.path() / "list.txt").string(), "-c", "copy", (work.path() / "concat.mp4").string() },
            true);
        const double concat = bench::secondsSince(start);
        start = std::chrono::steady_clock::now();
        bench::runProgram({ "ffmpeg", "-version" }, true);
        anchor.push_back(std::max(1e-4, concat - bench::secondsSince(start)));
        std::printf("pair %d: trim + stitch %.3f s, ffmpeg concat copy %.3f s\n", pair + 1, ours.back(),
            anchor.back());
    }
    printRatios("pause/resume trim + stitch / ffmpeg -f concat -c copy", ours, anchor,
        "goal: the join stays a small share of the render");
}

} // namespace
} // namespace glyphory

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    glyphory::scanBenchmark();
    glyphory::joinBenchmark();
    return 0;
}
