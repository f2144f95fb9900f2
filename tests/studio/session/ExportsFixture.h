#pragma once
// What the export tests of the session share: a session over real folders whose exports report
// to a real activity list (on a hand-moved clock), reveal into a list, and render with a renderer
// the test steers; the progress pump sleeps on hand-moved timers.

#include "tests/studio/session/SessionFixture.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/exportjob/LessonRendering.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"

#include <QCoroFuture>
#include <QPromise>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace glyphory::test {

// The pump's clock, moved by hand.
struct HandTimers {
    test::ManualClock clock { 100 };
    // Moves time on, waking the sleepers that are due, then lets queued work run.
    void advance(double seconds)
    {
        clock.advance(seconds);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
};

class ListRevealer final : public FileRevealer {
public:
    void reveal(const std::string& path) override { shown.push_back(path); }
    std::vector<std::string> shown;
};

// A renderer the test steers: each render reports what the test hands it, then writes a movie
// of the given bytes (or throws, or stops early) when the test lets it finish.
class SteeredRendering final : public LessonRendering {
public:
    enum class End { movie, fail, stopped };
    struct Step {
        std::optional<double> progress; // reported from the render's thread
        std::optional<End> end; // the render ends so
    };

    LessonTiming timing(const std::filesystem::path&, int) override { return {}; }
    LessonRenderResult render(const LessonRenderRequest& request, const std::function<void(double)>& progress,
        std::stop_token stop) override
    {
        {
            std::lock_guard lock(m_mutex);
            requests.push_back(request);
            // What the job reads is on disk before the render starts.
            projectOnDisk.push_back(readFile(request.bundle / "project.json"));
        }
        writeFile(request.outDir / "lesson.mp4", "partial");
        for (;;) {
            Step step;
            {
                std::unique_lock lock(m_mutex);
                // The stop is a plain flag nobody signals: look at it now and then.
                while (!m_changed.wait_for(lock, std::chrono::milliseconds(10),
                    [&] { return !m_steps.empty() || (stopObeyed && stop.stop_requested()); })) { }
                if (m_steps.empty())
                    return { request.outDir, 1, true };
                step = m_steps.front();
                m_steps.erase(m_steps.begin());
            }
            if (step.progress)
                progress(*step.progress);
            if (step.end == End::movie)
                writeFile(request.outDir / "lesson.mp4", movieBytes);
            {
                std::lock_guard lock(m_mutex);
                ++m_taken;
            }
            m_changed.notify_all();
            if (step.end == End::movie)
                return { request.outDir, 42, false };
            if (step.end == End::fail)
                throw Error("encoder exploded");
            if (step.end == End::stopped)
                return { request.outDir, 3, true };
        }
    }
    void trim(const std::filesystem::path&, double) override { }
    void stitch(const std::vector<std::filesystem::path>&, const std::filesystem::path&) override { }

    // Hands the render a step and waits until its thread has carried it out.
    void step(Step s)
    {
        std::unique_lock lock(m_mutex);
        m_steps.push_back(s);
        const int target = m_taken + int(m_steps.size());
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_taken >= target; });
    }
    std::size_t started()
    {
        std::lock_guard lock(m_mutex);
        return requests.size();
    }

    std::string movieBytes = "a finished movie";
    bool stopObeyed = true;
    std::vector<LessonRenderRequest> requests;
    std::vector<std::string> projectOnDisk;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Step> m_steps;
    int m_taken = 0;
};

struct ExportsDesk {
    SessionDesk desk;
    std::filesystem::path exports = desk.dir / "Exports";
    test::ManualClock clock { 1000 }; // the activity list's, never moved
    ExportCalibration calibration { { desk.defaults, clock } };
    test::QuietDesktop quiet;
    ListRevealer revealer;
    HandTimers timers;
    std::unique_ptr<ExportActivityCenter> activity;
    std::shared_ptr<SteeredRendering> renderer = std::make_shared<SteeredRendering>();

    explicit ExportsDesk(std::shared_ptr<LessonRendering> rendering = nullptr)
    {
        desk.defaults.setMacExportsFolder(exports.string());
        activity
            = std::make_unique<ExportActivityCenter>(ExportActivityCenter::Environment { calibration, clock },
                ExportActivityCenter::Options {
                    .launcher = &quiet,
                    .notificationSink = &quiet,
                    .revealer = &revealer,
                });
        desk.session.reset();
        desk.session = std::make_unique<SessionController>(SessionController::Parts {
            .defaults = desk.defaults,
            .storage = *desk.storage,
            .mounts = MountTable::system(),
            .clock = timers.clock,
            .recovery = desk.recovery,
            .marker = desk.marker,
            .requestLibraryScan = {},
            .exports = { .activity = activity.get(),
                .revealer = &revealer,
                .renderer = rendering ? rendering : renderer },
        });
    }
    ~ExportsDesk()
    {
        // A render still waiting on the test ends before the session and its world go.
        desk.session.reset();
        QThreadPool::globalInstance()->waitForDone();
    }
    SessionController& session() { return *desk.session; }

    // Runs the event loop until `done` holds (at most 20 s).
    template<class F> bool until(F&& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        return done();
    }
};

} // namespace glyphory::test
