#pragma once
// The one list of every lesson upload, render and video transfer. The owners of the work (the
// lesson intake, the export service, the library, the live session) only report through the
// operations below; the centre decides what each row shows, refuses reports that no longer fit
// the row, keeps the order (unfinished rows first in insertion order, then finished rows,
// newest first), smooths progress through one ExportProgressEstimate per row, and keeps the
// pause, resume and cancel handlers the owners hand in. It also applies same-stage progress at
// most four times a second, runs a housekeeping pass every 0.25 s while rows are unfinished,
// and keeps the launcher entry and the notifications up to date.
//
// Threads: a main-thread object; every operation runs there, and handlers are run there.
// Operations never throw; an operation on an id without a row does nothing.
//
// Time: every time read and timer is on the injected clock (a test moves it by hand).

#include "core/activity/DesktopIntegration.h"
#include "core/activity/ExportActivity.h"
#include "core/activity/ExportNotifications.h"
#include "core/activity/ExportProgressEstimate.h"
#include "core/support/Clock.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace glyphory {

// The current row of one lesson, for lesson cards and the lesson screen (the centre's
// `LessonProgress`). It follows stage updates only, not the housekeeping ticks.
class ExportLessonProgress final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const std::optional<ExportActivity>& activity() const { return m_activity; }
    void setActivity(std::optional<ExportActivity> a);
Q_SIGNALS:
    void activityChanged();

private:
    std::optional<ExportActivity> m_activity;
};

class ExportActivityCenter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int activeCount READ activeCount NOTIFY activitiesChanged)
    Q_PROPERTY(double overallFraction READ overallFraction NOTIFY activitiesChanged)

public:
    using Handler = std::function<void()>;
    using Stage = ExportActivity::Stage;

    using LessonProgress = ExportLessonProgress;

    // Both must outlive the centre.
    struct Environment {
        ExportCalibration& calibration;
        const Clock& clock;
    };
    struct Options {
        // The desktop: the D-Bus implementations on the session bus when none is given. Not
        // owned when given; they must outlive the centre.
        LauncherEntry* launcher = nullptr;
        NotificationSink* notificationSink = nullptr;
        FileRevealer* revealer = nullptr;
        // The library's title of a lesson bundle (its own title, else its date text); none
        // until the library is there to ask.
        std::function<std::optional<std::string>(const std::string& bundlePath)> lessonTitle;
    };

    ExportActivityCenter(Environment environment, Options options);
    ~ExportActivityCenter() override;

    // --- the list and its queries
    const std::vector<ExportActivity>& activities() const { return m_activities; }
    const std::set<Uuid>& activeLessonIDs() const { return m_activeLessonIDs; }
    std::optional<ExportActivity> activity(const std::string& id) const;
    LessonProgress& progress(const Uuid& lessonID);
    std::vector<ExportActivity> activeActivities() const;
    std::vector<ExportActivity> finishedActivities() const;
    int activeCount() const;
    double overallFraction() const;

    // --- user actions of the views
    bool canPause(const std::string& id) const;
    void pause(const std::string& id);
    void dismiss(const std::string& id);
    void clearFinished();
    void revealInFinder(const ExportActivity& row);
    // The cancel and resume handlers the views run.
    const std::map<std::string, Handler>& cancellers() const { return m_cancellers; }
    const std::map<std::string, Handler>& resumers() const { return m_resumers; }
    const std::map<std::string, Stage>& stagesBeforePause() const { return m_stagesBeforePause; }
    // The views' cancel action: drops the pause handler, then runs the cancel handler.
    void cancel(const std::string& id);

    // --- reports of the owners of the work
    void begin(const std::string& id, ExportActivity::Source source, std::optional<Uuid> lessonID,
        std::optional<std::string> lessonURL, std::optional<std::string> title, Handler onCancel = {},
        Handler onPause = {});
    void markWaitingForLesson(const std::string& id);
    void markRendering(const std::string& id, std::optional<std::string> lessonURL, double fraction);
    void markSending(const std::string& id, double fraction);
    void updateTransfer(const std::string& id, std::optional<double> framesPerSecond,
        std::optional<std::int64_t> bytes, std::optional<std::int64_t> total);
    void markPaused(const std::string& id, Handler onResume);
    void markResumed(const std::string& id);
    void markDone(const std::string& id, const std::string& url, int height, double duration);
    void markFailed(const std::string& id, const std::string& message);
    void updateLessonReceive(
        const Uuid& lessonID, const std::string& name, std::int64_t bytes, std::int64_t total);
    void finishLessonReceive(const Uuid& lessonID, const std::string& url, std::optional<std::string> title);
    void failLessonReceive(const Uuid& lessonID, const std::string& message);

    // Each owner keeps its row's estimate here after `begin` and adjusts it in place.
    std::map<std::string, ExportProgressEstimate>& estimates() { return m_estimates; }
    ExportCalibration& calibration() { return m_calibration; }
    // A render's estimate for the row at the lesson's measured frame count and the output
    // height: adjusts the row's estimate, or makes one on the centre's clock. Every export that
    // renders on this machine sets it the same way, so two rows of one lesson read alike.
    void setRenderEstimate(const std::string& id, std::int64_t frames, std::int64_t outputHeight,
        bool receivesOutput, double duration);
    // Seconds left of the row's export by its estimate, on the centre's clock; none without one.
    std::optional<double> timeLeft(const std::string& id) const;
    // Told the lesson when an upload fails (installed by the live session).
    std::function<void(const Uuid&)> onLessonTransferFailed;

    // --- timers, byte samples and the launcher entry
    bool flushRunning() const { return m_flushDueAt.has_value(); }
    bool housekeepingRunning() const { return m_housekeepingDueAt.has_value(); }
    std::string recordReceiveBytes(const std::string& key, std::int64_t bytes, std::int64_t total);
    std::optional<double> transferRate(const std::string& key) const;
    std::size_t byteSampleCount(const std::string& key) const;
    // The badge count and percent last shown ((0, −1) before any).
    std::pair<int, int> dockShown() const { return m_dockShown; }
    ExportNotifications& notifications() { return *m_notifications; }

Q_SIGNALS:
    void activitiesChanged();
    void activeLessonIDsChanged();
    void cancellersChanged();
    void resumersChanged();
    void stagesBeforePauseChanged();
    void housekeepingChanged();
    void dockShownChanged();

private:
    struct PendingBytes {
        std::string label;
        std::int64_t bytes = 0;
        std::int64_t total = 0;
        std::optional<double> rate;
    };
    struct ByteSample {
        double at = 0;
        std::int64_t bytes = 0;
    };

    // The list operations every report ends in.
    void update(ExportActivity row, Stage stage);
    void insert(ExportActivity row);
    void replace(const ExportActivity& row);
    void refreshLessonRows();
    ExportActivity* find(const std::string& id);
    void setStagesBeforePause(const std::string& id, std::optional<Stage> stage);
    void setHandler(std::map<std::string, Handler>& map, const std::string& id, Handler handler, bool notify);
    int queueAheadCount(const std::string& excluding) const;
    std::optional<std::string> lessonTitle(const std::string& url) const;

    // Throttled progress and housekeeping.
    void queueProgress(const std::string& id, double fraction);
    void startHousekeeping();
    void flushPass();
    void housekeepingPass();
    void updateDock();
    void scheduleTimer();
    // Runs whatever timer work is due at the clock's current time.
    void runDueTimers();

    const Clock& m_clock;
    std::unique_ptr<LauncherEntry> m_ownLauncher;
    std::unique_ptr<NotificationSink> m_ownSink;
    std::unique_ptr<FileRevealer> m_ownRevealer;
    LauncherEntry& m_launcher;
    NotificationSink& m_sink;
    FileRevealer& m_revealer;
    ExportCalibration& m_calibration;
    std::function<std::optional<std::string>(const std::string&)> m_lessonTitle;
    std::unique_ptr<ExportNotifications> m_notifications;

    std::vector<ExportActivity> m_activities;
    std::set<Uuid> m_activeLessonIDs;
    std::map<Uuid, std::unique_ptr<LessonProgress>> m_rows;
    std::map<std::string, double> m_pendingProgress;
    std::map<std::string, PendingBytes> m_pendingBytes;
    std::map<std::string, std::vector<ByteSample>> m_byteSamples;
    std::map<std::string, ExportProgressEstimate> m_estimates;
    std::map<std::string, Handler> m_pausers;
    std::map<std::string, Handler> m_cancellers;
    std::map<std::string, Handler> m_resumers;
    std::map<std::string, Stage> m_stagesBeforePause;
    std::optional<double> m_flushDueAt;
    std::optional<double> m_housekeepingDueAt;
    std::pair<int, int> m_dockShown { 0, -1 };
    Clock::Scheduled m_timer;
};

} // namespace glyphory
