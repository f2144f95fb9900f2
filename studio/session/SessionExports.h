#pragma once
// The exports of the open lesson: the structured folder for the outside editor
// (SessionController::exportSPV) and the video in the exports folder
// (SessionController::renderVideo); SessionExporter runs both for the session.
//
// Neither job saves from its worker: the session's own save (saveProject) runs first, through
// the one writer, and the job then reads the bundle from disk, so a change that reached the
// lesson meanwhile (an upload's title, a look) is never overwritten by a stale snapshot.
//
// What the session needs for them comes in as SessionExportParts; the helpers below are pure
// and thread-free except RenderProgressSlot and SessionExporter (main thread).

#include "core/activity/DesktopIntegration.h"
#include "core/exportjob/LessonRendering.h"
#include "core/lesson/ProjectBundle.h"
#include "core/support/Clock.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace glyphory {

class Defaults;
class ExportActivityCenter;
class MacStorage;
class MountTable;
class SessionController;

struct SessionExportParts {
    // The activity list the render reports its row to; none: no row.
    ExportActivityCenter* activity = nullptr;
    // Shows a finished export in the file manager; none: nothing is shown.
    FileRevealer* revealer = nullptr;
    // What renders the video; none: a render fails with the usual sentence.
    std::shared_ptr<LessonRendering> renderer;
};

// The latest render progress, from the renderer's threads to the main thread's pump. A report
// replaces any value not yet taken; a take empties the slot. Lock-free: one atomic store per
// report, one exchange per take. Any thread.
class RenderProgressSlot {
public:
    void put(double fraction) noexcept
    {
        // A fraction that is not a number would read as an empty slot; it is dropped.
        if (fraction == fraction)
            m_value.store(fraction, std::memory_order_release);
    }
    std::optional<double> take() noexcept
    {
        const double v = m_value.exchange(empty, std::memory_order_acq_rel);
        if (v != v)
            return std::nullopt;
        return v;
    }

private:
    static constexpr double empty = std::numeric_limits<double>::quiet_NaN();
    std::atomic<double> m_value { empty };
};

// One render of the open lesson, shared by the main thread's job and pump and the worker. The
// worker reads only the fields fixed before it starts, the slot and `stop`'s token.
struct SessionRenderRun {
    ProjectBundle bundle { std::filesystem::path() };
    std::filesystem::path folder; // the render folder the movie lands in
    std::string activityID;
    LessonRenderRequest request; // outDir is the worker's work folder
    double duration = 0; // the open project's, 0 without one
    double startedAt = 0; // the pump's clock
    RenderProgressSlot slot;
    // Asked when the session goes: the render ends early and its movie is not placed.
    std::stop_source stop;
    bool finished = false; // main thread: the job has ended, so its pump ends too
};

// The session's hold on its running render: raises the render's stop when the session goes.
class SessionRenderHold {
public:
    SessionRenderHold() = default;
    SessionRenderHold(const SessionRenderHold&) = delete;
    SessionRenderHold& operator=(const SessionRenderHold&) = delete;
    ~SessionRenderHold()
    {
        if (run)
            run->stop.request_stop();
    }
    std::shared_ptr<SessionRenderRun> run;
};

// Runs the exports of its session's open lesson: each is refused while a recording runs or
// stops, while lessons move, and while the same export runs; the status, progress and failure
// land in the session's state. Main thread; the session and the parts must outlive it.
class SessionExporter final {
public:
    // `timers`: the progress pump's clock and sleep.
    SessionExporter(SessionController& session, MacStorage& storage, Defaults& defaults,
        const MountTable& mounts, const Clock& timers, const SessionExportParts& parts)
        : m_session(session)
        , m_storage(storage)
        , m_defaults(defaults)
        , m_mounts(mounts)
        , m_timers(timers)
        , m_parts(parts)
    { }

    // A bundle is open and it has strokes, narration or sources.
    bool hasRenderableContent() const;
    void exportSPV();
    void renderVideo();

private:
    QCoro::Task<void> runSPVExport(ProjectBundle bundle, std::filesystem::path destination);
    QCoro::Task<void> runRender(std::shared_ptr<SessionRenderRun> run);
    QCoro::Task<void> pumpRenderProgress(std::shared_ptr<SessionRenderRun> run);
    void endRender(SessionRenderRun& run, const std::string& text);

    SessionController& m_session;
    MacStorage& m_storage;
    Defaults& m_defaults;
    const MountTable& m_mounts;
    const Clock& m_timers;
    const SessionExportParts& m_parts;
    SessionRenderHold m_render; // the running render, stopped when the session goes
};

namespace SessionExports {

inline constexpr std::string_view exportingText = "Exporting for Snipvale…";
inline constexpr std::string_view exportFailedPrefix = "Couldn't make the Snipvale files: ";
inline constexpr std::string_view renderingText = "Rendering…";
inline constexpr std::string_view renderFailedText = "Couldn't render the video. Try again in a moment.";
inline constexpr double pumpSeconds = 0.25;
inline constexpr int estimateFPS = 30;

// "<exports>/<bundle name without extension>-spv-export" and "…-render".
std::filesystem::path spvDestination(const std::filesystem::path& exports, const ProjectBundle& bundle);
std::filesystem::path renderFolder(const std::filesystem::path& exports, const ProjectBundle& bundle);
// "session:" and the bundle's standardized path: one row per lesson, whichever render it is.
std::string renderActivityID(const ProjectBundle& bundle);
// The estimate's frames: ceil(30 × duration); 0 for a duration that is not a positive number,
// and at most the renderer's longest lesson.
std::int64_t estimatedFrames(double duration);
// The tenths of progress to log: the integer part of fraction × 10, 0 … 10.
int progressDecile(double fraction);
// "Exported <n> strokes, <s with one decimal> s -> <destination>".
std::string exportedText(std::int64_t strokes, double durationS, const std::filesystem::path& destination);
// The activity row's title: the project's title, else its creation date as the Lessons tab
// writes it; none without a project.
std::optional<std::string> renderTitle(const std::optional<Project>& project);

} // namespace SessionExports

} // namespace glyphory
