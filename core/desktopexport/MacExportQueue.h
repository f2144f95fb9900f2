#pragma once
// The exports a user starts on the desktop: requests queue in order, one runs at a time, and
// each has a row in the export activity list with pause and cancel. Every request owns one
// SegmentedRenderJob from the moment it is queued: its pause gate holds a paused request, its
// render cuts and joins the pieces, and its pump reports progress four times a second. The run
// places the joined movie as "mac-<height>p.mp4" in the lesson's export folder. The state a
// lesson screen shows is `jobs`.
//
// Main thread only; the run's file and render steps run on pool threads.

#include "core/exportjob/LessonRendering.h"
#include "core/lesson/LookChange.h"

#include <QCoroTask>
#include <QObject>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace glyphory {

class Defaults;
class ExportActivityCenter;
class Clock;
class MacLessonLibrary;
class MacStorage;
class MountTable;
class SegmentedRenderJob;

enum class RenderOrientation { automatic, landscape, portrait };

struct MacExportOptions {
    int outputHeight = 1080;
    RenderOrientation orientation = RenderOrientation::automatic; // exports always render landscape
    bool fast = false;
    bool removePenTaps = true;
    bool sharpen = false; // also written into the lesson's exportSharpen, over look.exportSharpen
    // The look written into the lesson before the render; an absent field keeps the lesson's.
    LookChange look;
    bool operator==(const MacExportOptions&) const = default;
};

// The cases of a job's state (MacExportJobState).
struct MacExportRunning {
    double fraction = 0;
    std::optional<double> eta;
    bool operator==(const MacExportRunning&) const = default;
};
struct MacExportFinished {
    std::filesystem::path url;
    bool operator==(const MacExportFinished&) const = default;
};
struct MacExportFailed {
    std::string message;
    bool operator==(const MacExportFailed&) const = default;
};
struct MacExportQueued {
    bool operator==(const MacExportQueued&) const = default;
};

struct MacExportJobState {
    using Running = MacExportRunning;
    using Finished = MacExportFinished;
    using Failed = MacExportFailed;
    using Queued = MacExportQueued;
    std::variant<Queued, Running, Finished, Failed> value;
    bool isUnfinished() const
    {
        return std::holds_alternative<Running>(value) || std::holds_alternative<Queued>(value);
    }
    bool operator==(const MacExportJobState&) const = default;
};

class MacExportQueue final : public QObject {
    Q_OBJECT

public:
    // Whether lessons are moving now. Has no empty state, so an environment cannot leave it out.
    class MovingCheck {
    public:
        template<typename F>
        requires std::is_invocable_r_v<bool, F&> MovingCheck(
            F check) // NOLINT(google-explicit-constructor): set as `.isMoving = [...] {...}`
            : m_check(std::move(check))
        { }
        bool operator()() const { return m_check(); }

    private:
        std::function<bool()> m_check;
    };

    // What the queue works in; the references must outlive it.
    struct Environment {
        const Defaults& defaults; // the recorded drives and the exports folder
        const MountTable& mounts; // what the drive checks read
        const Clock& clock; // the progress pump's
        MovingCheck isMoving;
    };

    struct Options {
        // Where movies go (the exports folder of the environment's settings when none).
        std::function<std::filesystem::path()> exportsFolder;
        // Shows the placed movie in the file manager (the activity centre's revealer when none).
        std::function<void(const std::filesystem::path&)> reveal;
        // Copies the lesson's scratchpad image beside the movie (scratchpadPNGExport,
        // render/exports/ScratchpadExport.h); a failure is only logged.
        std::function<void(const std::filesystem::path& bundle, const std::filesystem::path& movie)>
            scratchpad;
    };

    MacExportQueue(MacLessonLibrary& library, ExportActivityCenter& activity,
        std::shared_ptr<LessonRendering> renderer, Environment environment, Options options);
    ~MacExportQueue() override;

    const std::map<std::filesystem::path, MacExportJobState>& jobs() const { return m_jobs; }
    std::vector<std::filesystem::path> pending() const;
    const std::optional<std::filesystem::path>& activeExportURL() const { return m_active; }

    void exportLesson(const std::filesystem::path& url, const MacExportOptions& options);
    void pauseExport(const std::filesystem::path& url);
    void resumeExport(const std::filesystem::path& url);
    void cancelExport(const std::filesystem::path& url);
    // Forgets a trashed lesson's job.
    void forget(const std::filesystem::path& url);

    static std::string activityID(const std::filesystem::path& url);

Q_SIGNALS:
    void jobsChanged();
    void pendingChanged();
    void activeExportURLChanged();

private:
    struct Request {
        std::filesystem::path url;
        MacExportOptions options;
        std::shared_ptr<SegmentedRenderJob> job;
    };
    void setJob(const std::filesystem::path& url, MacExportJobState state);
    void runNext();
    // The run of one request, from its first pause checkpoint to its row's end.
    QCoro::Task<void> run(Request request);
    // Renders and places the movie; answers it. Runs between the run's checkpoints.
    QCoro::Task<std::filesystem::path> renderAndPlace(const Request& request);
    void publishProgress(const std::filesystem::path& url, double fraction);
    void finishRun(std::optional<std::filesystem::path> movie, const std::optional<std::string>& failure);
    std::shared_ptr<SegmentedRenderJob> jobOf(const std::filesystem::path& url) const;
    std::optional<std::string> titleFor(const std::filesystem::path& url) const;

    MacLessonLibrary& m_library;
    ExportActivityCenter& m_activity;
    std::shared_ptr<LessonRendering> m_renderer;
    Environment m_environment;
    Options m_options;
    std::map<std::filesystem::path, MacExportJobState> m_jobs;
    std::vector<Request> m_pending;
    std::optional<Request> m_run;
    std::optional<std::filesystem::path> m_active;
    int m_runHeight = 1080; // of the running request
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Wires the library's trash to the queue: the job of a lesson moved to the Trash is forgotten,
// after any trash handler set before. Either may be destroyed first; once the queue is gone the
// wire does nothing.
void forgetExportsOfTrashedLessons(MacLessonLibrary& library, MacExportQueue& queue);

} // namespace glyphory
