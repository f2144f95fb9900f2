#pragma once
// The exports a user starts on the desktop: requests queue in order, one runs at a time on a
// worker thread (MacExportRun.h), and each has a row in the export activity list with pause and
// cancel. The state a lesson screen shows is `jobs`.
//
// Main thread only; the run's progress crosses to it through one atomic cell that a 4 Hz pump
// publishes.

#include "core/lesson/LookChange.h"
#include "core/library/LessonRendering.h"
#include "core/library/MacExportRun.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace glyphory {

class ExportActivityCenter;
class MacLessonLibrary;
class MacStorage;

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
    struct Options {
        std::function<std::filesystem::path()> exportsFolder; // MacStoragePaths::exportsFolder when none
        // Whether lessons are moving now (MacStorage::shared().isMoving() when none).
        std::function<bool()> isMoving;
        // Shows the placed movie in the file manager (the activity centre's revealer when none).
        std::function<void(const std::filesystem::path&)> reveal;
        // Copies the lesson's scratchpad image beside the movie (scratchpadPNGExport,
        // render/exports/ScratchpadExport.h); a failure is only logged.
        std::function<void(const std::filesystem::path& bundle, const std::filesystem::path& movie)>
            scratchpad;
        std::chrono::milliseconds pumpInterval { 250 };
    };

    MacExportQueue(MacLessonLibrary& library, ExportActivityCenter& activity,
        std::shared_ptr<LessonRendering> renderer, Options options);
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
    struct Run;
    void setJob(const std::filesystem::path& url, MacExportJobState state);
    void runNext();
    void publishProgress();
    void finishRun(std::optional<std::filesystem::path> movie, std::optional<std::string> failure);
    std::optional<std::string> titleFor(const std::filesystem::path& url) const;

    MacLessonLibrary& m_library;
    ExportActivityCenter& m_activity;
    std::shared_ptr<LessonRendering> m_renderer;
    Options m_options;
    std::map<std::filesystem::path, MacExportJobState> m_jobs;
    std::vector<std::pair<std::filesystem::path, MacExportOptions>> m_pending;
    std::map<std::filesystem::path, std::shared_ptr<MacExportControl>>
        m_paused; // queued jobs paused before their run
    std::optional<std::filesystem::path> m_active;
    std::unique_ptr<Run> m_run;
    QTimer m_pump;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Wires the library's trash to the queue: the job of a lesson moved to the Trash is forgotten,
// after any trash handler set before. Either may be destroyed first; once the queue is gone the
// wire does nothing.
void forgetExportsOfTrashedLessons(MacLessonLibrary& library, MacExportQueue& queue);

} // namespace glyphory
