// A desktop-side export run end to end with a renderer that writes real movies (ffmpeg's test
// pattern) and the real trim and join: pause, resume, cancel, placement.

#include "core/library/MacExportRun.h"
#include "FakeRendering.h"
#include "render/exports/StitchingLessonRendering.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

namespace glyphory {
namespace {
using namespace test;
namespace fs = std::filesystem;

// Runs whole exports through runMacExport with a FakeRendering and checks the movie left in the
// export folder. The progress callback steers each export: it pauses or cancels the
// MacExportControl at a chosen fraction, and a second thread then resumes or cancels, because the
// test's own thread stays inside runMacExport until that returns or throws. Afterwards namesIn
// shows that no work files remain, and packetTimes shows whether the joined movie has its frames
// evenly spaced. Failures arrive as LibraryError, whose text is compared.
std::vector<double> packetTimes(const fs::path& movie)
{
    const auto r = runProcess("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
            movie.string() });
    std::vector<double> times;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            times.push_back(std::stod(line));
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Lists folders as well as files, without descending, so a leftover work folder shows up too. The
// sort is needed because a directory iterator promises no order. A folder that does not exist
// throws.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MacExportRun, PausedAtThirtyPercentAndResumedGivesOneGaplessMovie)
{
    TempDir dir;
    FakeRendering renderer;
    MacExportControl control;
    const MacExportRequest request { dir / "L.glyphory", dir / "Exports" / "ID", 900, false, true, false };
    // Declared outside the callback because it also serves as the "already paused" flag: an empty
    // thread is not joinable, a started one is until it is joined.
    std::thread resumer;
    std::vector<double> seen;
    const auto movie = runMacExport(request, renderer, control, [&](double f) {
        seen.push_back(f);
        // Later reports are also at or above 0.3, so without the joinable test the export would
        // pause again and a running thread would be overwritten, which ends the program. The pause
        // comes before the thread starts, so the resume cannot overtake it.
        if (f >= 0.3 && !resumer.joinable()) {
            control.pause();
            resumer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                control.resume();
            });
        }
    });
    resumer.join();

    EXPECT_EQ(movie, dir / "Exports" / "ID" / "mac-1080p.mp4") << "an unsupported height renders at 1080";
    EXPECT_EQ(namesIn(dir / "Exports" / "ID"), std::vector<std::string> { "mac-1080p.mp4" })
        << "work files are gone";
    // One render cut by the pause and one for the rest.
    ASSERT_EQ(renderer.requests.size(), 2u);
    EXPECT_EQ(renderer.requests[0].startFrame, 0);
    EXPECT_EQ(renderer.requests[1].startFrame, 30) << "the second render starts at the first missing frame";
    EXPECT_EQ(renderer.requests[1].outDir.filename(), "segment-1");
    // Equal neighbours pass. A second render that counted from zero again would drop below the 0.3
    // already seen and fail here.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()))
        << "progress continues from where the pause left it";
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);

    const auto times = packetTimes(movie);
    // 30 × 2.95 is 88.5, rounded up to 89: 30 frames from the first piece and 59 from the second.
    // A frame repeated at the cut would give 90.
    ASSERT_EQ(times.size(), 89u) << "ceil(30 × 2.95) frames";
    // Neighbours are 0.0333 s apart, give or take 2 ms. A frame lost at the join would show as
    // 0.0667, a repeated time as 0.
    for (std::size_t i = 1; i < times.size(); ++i)
        ASSERT_NEAR(times[i] - times[i - 1], 1.0 / 30, 0.002) << "gap before packet " << i;
}

TEST(MacExportRun, CancelLeavesNoPartialFileAndKeepsAnEarlierExport)
{
    TempDir dir;
    const auto folder = dir / "Exports" / "ID";
    fs::create_directories(folder);
    // The same height as the exports below, so this is the very name a finished export would take.
    // Its plain text makes any overwriting visible.
    writeFile(folder / "mac-720p.mp4", "earlier export");

    // Cancelled while rendering, and cancelled while held at a checkpoint by a pause.
    for (const bool whilePaused : { false, true }) {
        SCOPED_TRACE(whilePaused ? "while paused" : "while rendering");
        FakeRendering renderer;
        MacExportControl control;
        std::thread canceller;
        // Stays empty when nothing is thrown, and an empty optional never equals "Cancelled", so
        // an export that finishes normally fails the check.
        std::optional<std::string> error;
        try {
            runMacExport(
                { dir / "L.glyphory", folder, 720, false, true, false }, renderer, control, [&](double f) {
                    // Acts once, on the first report of at least 0.5; the started thread marks
                    // that it has been done.
                    if (f < 0.5 || canceller.joinable())
                        return;
                    if (whilePaused) {
                        control.pause();
                        canceller = std::thread([&] {
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                            control.cancel();
                        });
                    } else {
                        control.cancel();
                        // An empty thread, so that the guard above sees a joinable one and the
                        // join after the export works in both passes. Joining a thread that was
                        // never started throws.
                        canceller = std::thread([] {});
                    }
                });
        } catch (const LibraryError& e) {
            error = e.what();
        }
        canceller.join();
        EXPECT_EQ(error, "Cancelled");
        EXPECT_EQ(namesIn(folder), std::vector<std::string> { "mac-720p.mp4" });
        EXPECT_EQ(readFile(folder / "mac-720p.mp4"), "earlier export");
    }
}

TEST(MacExportRun, FailuresHaveASentence)
{
    TempDir dir;
    FakeRendering renderer;
    MacExportControl control;
    renderer.writeNothing = true;
    // EXPECT_THROW checks only the type, so the inner catch compares the text and throws again for
    // the macro to see.
    EXPECT_THROW(
        try {
            runMacExport({ dir / "L", dir / "E", 720 }, renderer, control, {});
        } catch (const LibraryError& e) {
            EXPECT_STREQ(e.what(), "Renderer produced no frames.");
            throw;
        },
        LibraryError);
    renderer.writeNothing = false;
    // At 30 fps this is a hundredth of a frame, which would still round up to one frame. With the
    // rate of 0 set below, the product is 0.
    renderer.duration = 0.01 / 30;
    renderer.fps = 0;
    EXPECT_THROW(
        try {
            runMacExport({ dir / "L", dir / "E", 720 }, renderer, control, {});
        } catch (const LibraryError& e) {
            EXPECT_STREQ(e.what(), "This lesson is too short to export.");
            throw;
        },
        LibraryError);
    // The folder must exist by now, or listing it would throw, and both failed exports must have
    // left it empty.
    EXPECT_EQ(namesIn(dir / "E"), std::vector<std::string> {});
}

} // namespace
} // namespace glyphory
