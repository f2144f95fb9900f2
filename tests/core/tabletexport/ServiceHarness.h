#pragma once
// The export service on the in-process link twin, with time moved by hand, a renderer that
// writes small text "movies" (so pieces, trims and joins can be read back), the stateless file
// steps done plainly, real files in a temporary folder and a real activity list.

#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/lesson/ProjectBundle.h"
#include "core/storage/MacStorage.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "core/tabletexport/MacExportService.h"
#include "testing/LoopbackLink.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"
#include "tests/support/TestSupport.h"

#include <QPromise>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace glyphory::test {

// The tablet end: every message the service sends, acknowledged at once unless held.
class TwinLink final : public ExportLink {
public:
    TwinLink();
    void sendProgress(const MacExportProgressPayload& payload) override;
    void sendFailed(const MacExportFailedPayload& payload) override;
    LinkState state() const override { return linkState; }
    std::optional<Uuid> lastPeerInstanceID() const override { return instance; }
    void restart() override { ++restarts; }
    void setAcceptsPeer(std::function<bool(const HelloPayload&)> a) override { accepts = std::move(a); }
    void setOnPairingCodeChanged(std::function<void()>) override { }
    LinkServices& services() override { return loop; }

    LoopbackLink loop { [] { return 0.0; } };
    LinkState linkState = LinkState::connected;
    std::optional<Uuid> instance = Uuid::random();
    std::function<bool(const HelloPayload&)> accepts;
    int restarts = 0;
    bool holdAcks = false;
    // "queued q=0", "paused", "failed <message>", "complete <bytes>", chunks as "chunk"; repeats
    // of rendering, sending and chunk lines are collapsed into one.
    std::vector<std::string> transcript;
    std::vector<MacExportProgressPayload> progress;
    std::vector<VideoChunkPayload> chunks;
    std::optional<VideoCompletePayload> complete;

private:
    void note(const std::string& line);
};

// Renders in steps of 10 frames, writing "<first>-<last+1>" per piece; can stop at a frame and
// wait there until the cancel flag is set (a pause or cancel from the test).
class PieceRendering final : public LessonRendering {
public:
    int fps = 30;
    long long frames = 90;
    std::atomic<long long> holdAt { -1 }; // frame at which the render waits for its cancel flag
    std::atomic<bool> held { false };
    std::atomic<int> renders { 0 };
    std::mutex lock;
    std::vector<std::pair<std::string, double>> trims; // guarded by lock
    std::vector<std::string> stitched; // guarded by lock

    LessonTiming timing(const std::filesystem::path&, int) override { return { fps, frames }; }
    LessonRenderResult render(const LessonRenderRequest& request, const std::function<void(double)>& progress,
        std::stop_token cancel) override;
    void trim(const std::filesystem::path& movie, double seconds) override;
    void stitch(
        const std::vector<std::filesystem::path>& parts, const std::filesystem::path& destination) override;
};

struct ServiceHarness {
    TempDir dir;
    std::filesystem::path lessons = dir / "Lessons";
    std::filesystem::path exports = dir / "Exports";
    Defaults defaults { dir / "settings.ini" };
    std::unique_ptr<MacStorage> storage;
    QuietDesktop desktop;
    ManualClock activityClock { 0 }; // the activity list's timers stay still
    ExportCalibration calibration { { defaults, activityClock } };
    std::unique_ptr<ExportActivityCenter> activity;
    ManualClock timers { 100 }; // the service's
    TwinLink link;
    std::shared_ptr<PieceRendering> renderer = std::make_shared<PieceRendering>();
    bool scratchpadFails = false;
    bool lookRefused = false;
    std::atomic<bool> holdSave { false }; // the save waits (on its worker thread) while set
    std::atomic<bool> inSave { false };
    std::vector<std::string> logLines;
    std::unique_ptr<MacExportService> service;

    ServiceHarness();
    ~ServiceHarness();

    // A library lesson (or one written elsewhere) with this id and duration.
    std::filesystem::path writeLesson(const Uuid& id, double duration = 3,
        const std::string& title = "Lesson",
        const std::optional<std::filesystem::path>& parent = std::nullopt);
    static MacExportRequestPayload request(const Uuid& id, std::int64_t height = 720);
    // Runs the event loop, moving time on by `step` between turns, until `done` (at most `limit`
    // seconds of real time). Returns done().
    bool runUntil(const std::function<bool()>& done, double step = 0.05, int limitMs = 20000);
    // Runs the event loop while `seconds` of time pass, in 0.05 s steps.
    void settle(double seconds);
    bool idle() const { return !service->workerRunning(); }
    int ended = 0;
    // The video the tablet holds: chunks laid at their offsets over `prefix`.
    std::string received(const std::string& prefix = {}) const;
    bool logged(const std::string& fragment) const;
};

} // namespace glyphory::test
