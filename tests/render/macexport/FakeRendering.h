#pragma once
// A renderer for export tests that writes real movies (ffmpeg's test pattern) and uses the real
// trim and join.

#include "render/exports/StitchingLessonRendering.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace glyphory::test {
namespace fs = std::filesystem;

// Runs the event loop until `done`, at most `ms` milliseconds; answers done().
inline bool spinUntil(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Renders frames in steps of 10, watching the cancel flag between steps like the real driver,
// then encodes exactly the frames it got to (test pattern from the start frame on). With
// `holdAt` set it waits at that frame until its cancel flag is set (a pause or a cancel).
class FakeRendering final : public StitchingLessonRendering {
public:
    int fps = 30;
    double duration = 2.95;
    bool writeNothing = false;
    std::vector<LessonRenderRequest> requests; // written by the render thread
    std::vector<int> niceness; // each render's thread's, written by it
    std::chrono::milliseconds stepDelay { 2 };
    std::atomic<long long> holdAt { -1 };
    std::atomic<bool> held { false };

    LessonTiming timing(const fs::path&, int) override
    {
        return { fps, static_cast<long long>(std::ceil(fps * duration)) };
    }
    LessonRenderResult render(const LessonRenderRequest& request, const std::function<void(double)>& progress,
        std::stop_token cancel) override
    {
        requests.push_back(request);
        niceness.push_back(::getpriority(PRIO_PROCESS, id_t(::gettid())));
        const long long range = timing(request.bundle, request.outputHeight).frames - request.startFrame;
        long long done = 0;
        while (done < range && !cancel.stop_requested() && !writeNothing) {
            if (const long long hold = holdAt; hold >= 0 && request.startFrame + done >= hold) {
                held = true;
                for (int i = 0; i < 20000 && !cancel.stop_requested(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                holdAt = -1;
                held = false;
                break;
            }
            done = std::min(range, done + 10);
            progress(double(done) / double(range));
            std::this_thread::sleep_for(stepDelay);
        }
        const bool cancelled = done < range && !writeNothing;
        if (done == 0)
            return { request.outDir, 0, cancelled };
        fs::create_directories(request.outDir);
        const auto r = runProcess("ffmpeg",
            { "-v", "error", "-y", "-f", "lavfi", "-i",
                "testsrc=size=160x90:rate=" + std::to_string(fps)
                    + ",trim=start_frame=" + std::to_string(request.startFrame) + ",setpts=PTS-STARTPTS",
                "-frames:v", std::to_string(done), "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0",
                "-pix_fmt", "yuv420p", (request.outDir / "lesson.mp4").string() });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return { request.outDir, done, cancelled };
    }
};

} // namespace glyphory::test
