#pragma once
// The rows of the activity list and their order (unfinished rows first in insertion order, then
// finished rows, newest first), the one stage change every report ends in, each row's progress
// estimate, the pause, resume and cancel handlers the owners hand in, and the launcher entry
// that shows the unfinished rows.
//
// Main thread. The centre, the clock, the lesson rows, the timers and the launcher must outlive
// this object; every change is told through the centre's signals.

#include "core/activity/DesktopIntegration.h"
#include "core/activity/ExportActivity.h"
#include "core/activity/ExportProgressEstimate.h"
#include "core/support/Clock.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace glyphory {

class ExportActivityCenter;
class ExportActivityTimers;
class ExportLessonRows;

class ExportActivityRows final {
public:
    using Handler = std::function<void()>;
    using Stage = ExportActivity::Stage;
    enum class HandlerKind { cancel, pause, resume };

    ExportActivityRows(ExportActivityCenter& center, const Clock& clock, LauncherEntry& launcher,
        ExportLessonRows& lessons, ExportActivityTimers& timers)
        : m_center(center)
        , m_clock(clock)
        , m_launcher(launcher)
        , m_lessons(lessons)
        , m_timers(timers)
    { }

    // --- queries
    const std::vector<ExportActivity>& all() const { return m_activities; }
    std::optional<ExportActivity> activity(const std::string& id) const;
    std::vector<ExportActivity> active() const;
    std::vector<ExportActivity> finished() const;
    int activeCount() const;
    double overallFraction() const;
    // Unfinished rows other than `excluding` that are past their lesson's upload.
    int queueAheadCount(const std::string& excluding) const;

    // --- handlers and the stages rows were paused in
    bool canPause(const std::string& id) const;
    void pause(const std::string& id);
    void cancel(const std::string& id);
    const std::map<std::string, Handler>& cancellers() const { return m_cancellers; }
    const std::map<std::string, Handler>& resumers() const { return m_resumers; }
    const std::map<std::string, Stage>& stagesBeforePause() const { return m_stagesBeforePause; }
    // Sets (an empty handler: removes) the row's handler of that kind.
    void setHandler(HandlerKind kind, const std::string& id, Handler handler);
    void setStageBeforePause(const std::string& id, std::optional<Stage> stage);

    std::map<std::string, ExportProgressEstimate>& estimates() { return m_estimates; }
    const std::map<std::string, ExportProgressEstimate>& estimates() const { return m_estimates; }

    // --- changes
    // Moves the row to `stage`: estimate, stage times, time left; a finished row moves below
    // the unfinished ones and loses its resume handler.
    void update(ExportActivity row, Stage stage);
    // Puts the row in (replacing one with its id) and starts the housekeeping.
    void insert(ExportActivity row);
    // Writes the row over the one with its id; nothing when there is none.
    void replace(const ExportActivity& row);
    void dismiss(const std::string& id);
    void clearFinished();
    // Raises each running row's smoothed fraction by its estimate at `now`, in place, and
    // brings the launcher entry up to date.
    void raiseCalibrated(double now);

    // The badge count and percent last shown ((0, −1) before any).
    std::pair<int, int> dockShown() const { return m_dockShown; }
    void updateDock();

private:
    ExportActivity* find(const std::string& id);
    std::map<std::string, Handler>& handlers(HandlerKind kind);

    ExportActivityCenter& m_center;
    const Clock& m_clock;
    LauncherEntry& m_launcher;
    ExportLessonRows& m_lessons;
    ExportActivityTimers& m_timers;
    std::vector<ExportActivity> m_activities;
    std::map<std::string, ExportProgressEstimate> m_estimates;
    std::map<std::string, Handler> m_pausers;
    std::map<std::string, Handler> m_cancellers;
    std::map<std::string, Handler> m_resumers;
    std::map<std::string, Stage> m_stagesBeforePause;
    std::pair<int, int> m_dockShown { 0, -1 };
};

} // namespace glyphory
