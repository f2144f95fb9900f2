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
//
// The centre is the face the owners and views see; its parts each do one job: the rows and
// their handlers (ExportActivityRows), the lessons' view of them (ExportLessonRows), the
// timers and byte samples (ExportActivityTimers) and the owners' reports (ExportActivityReports).

#include "core/activity/DesktopIntegration.h"
#include "core/activity/ExportActivity.h"
#include "core/activity/ExportActivityReports.h"
#include "core/activity/ExportActivityRows.h"
#include "core/activity/ExportActivityTimers.h"
#include "core/activity/ExportLessonRows.h"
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
    const std::vector<ExportActivity>& activities() const { return m_rows.all(); }
    const std::set<Uuid>& activeLessonIDs() const { return m_lessons.activeLessonIDs(); }
    std::optional<ExportActivity> activity(const std::string& id) const { return m_rows.activity(id); }
    LessonProgress& progress(const Uuid& lessonID) { return m_lessons.progress(lessonID, m_rows.all()); }
    std::vector<ExportActivity> activeActivities() const { return m_rows.active(); }
    std::vector<ExportActivity> finishedActivities() const { return m_rows.finished(); }
    int activeCount() const { return m_rows.activeCount(); }
    double overallFraction() const { return m_rows.overallFraction(); }

    // --- user actions of the views
    bool canPause(const std::string& id) const { return m_rows.canPause(id); }
    void pause(const std::string& id) { m_rows.pause(id); }
    void dismiss(const std::string& id) { m_rows.dismiss(id); }
    void clearFinished() { m_rows.clearFinished(); }
    void revealInFinder(const ExportActivity& row);
    // The cancel and resume handlers the views run.
    const std::map<std::string, Handler>& cancellers() const { return m_rows.cancellers(); }
    const std::map<std::string, Handler>& resumers() const { return m_rows.resumers(); }
    const std::map<std::string, Stage>& stagesBeforePause() const { return m_rows.stagesBeforePause(); }
    // The views' cancel action: drops the pause handler, then runs the cancel handler.
    void cancel(const std::string& id) { m_rows.cancel(id); }

    // --- reports of the owners of the work
    void begin(const std::string& id, ExportActivity::Source source, std::optional<Uuid> lessonID,
        std::optional<std::string> lessonURL, std::optional<std::string> title, Handler onCancel = {},
        Handler onPause = {})
    {
        m_reports.begin(id, source, lessonID, std::move(lessonURL), std::move(title), std::move(onCancel),
            std::move(onPause));
    }
    void markWaitingForLesson(const std::string& id) { m_reports.markWaitingForLesson(id); }
    void markRendering(const std::string& id, std::optional<std::string> lessonURL, double fraction)
    {
        m_reports.markRendering(id, std::move(lessonURL), fraction);
    }
    void markSending(const std::string& id, double fraction) { m_reports.markSending(id, fraction); }
    void updateTransfer(const std::string& id, std::optional<double> framesPerSecond,
        std::optional<std::int64_t> bytes, std::optional<std::int64_t> total)
    {
        m_reports.updateTransfer(id, framesPerSecond, bytes, total);
    }
    void markPaused(const std::string& id, Handler onResume)
    {
        m_reports.markPaused(id, std::move(onResume));
    }
    void markResumed(const std::string& id) { m_reports.markResumed(id); }
    void markDone(const std::string& id, const std::string& url, int height, double duration)
    {
        m_reports.markDone(id, url, height, duration);
    }
    void markFailed(const std::string& id, const std::string& message) { m_reports.markFailed(id, message); }
    void updateLessonReceive(
        const Uuid& lessonID, const std::string& name, std::int64_t bytes, std::int64_t total)
    {
        m_reports.updateLessonReceive(lessonID, name, bytes, total);
    }
    void finishLessonReceive(const Uuid& lessonID, const std::string& url, std::optional<std::string> title)
    {
        m_reports.finishLessonReceive(lessonID, url, std::move(title));
    }
    void failLessonReceive(const Uuid& lessonID, const std::string& message)
    {
        m_reports.failLessonReceive(lessonID, message);
    }

    // Each owner keeps its row's estimate here after `begin` and adjusts it in place.
    std::map<std::string, ExportProgressEstimate>& estimates() { return m_rows.estimates(); }
    ExportCalibration& calibration() { return m_calibration; }
    // A render's estimate for the row at the lesson's measured frame count and the output
    // height: adjusts the row's estimate, or makes one on the centre's clock. Every export that
    // renders on this machine sets it the same way, so two rows of one lesson read alike.
    void setRenderEstimate(const std::string& id, std::int64_t frames, std::int64_t outputHeight,
        bool receivesOutput, double duration)
    {
        m_reports.setRenderEstimate(id, frames, outputHeight, receivesOutput, duration);
    }
    // Seconds left of the row's export by its estimate, on the centre's clock; none without one.
    std::optional<double> timeLeft(const std::string& id) const { return m_reports.timeLeft(id); }
    // Told the lesson when an upload fails (installed by the live session).
    std::function<void(const Uuid&)> onLessonTransferFailed;

    // --- timers, byte samples and the launcher entry
    bool flushRunning() const { return m_timers.flushRunning(); }
    bool housekeepingRunning() const { return m_timers.housekeepingRunning(); }
    std::string recordReceiveBytes(const std::string& key, std::int64_t bytes, std::int64_t total)
    {
        return m_timers.recordReceiveBytes(key, bytes, total);
    }
    std::optional<double> transferRate(const std::string& key) const { return m_timers.transferRate(key); }
    std::size_t byteSampleCount(const std::string& key) const { return m_timers.byteSampleCount(key); }
    // The badge count and percent last shown ((0, −1) before any).
    std::pair<int, int> dockShown() const { return m_rows.dockShown(); }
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
    std::unique_ptr<LauncherEntry> m_ownLauncher;
    std::unique_ptr<NotificationSink> m_ownSink;
    std::unique_ptr<FileRevealer> m_ownRevealer;
    ExportCalibration& m_calibration;
    std::unique_ptr<ExportNotifications> m_notifications;
    ExportLessonRows m_lessons;
    ExportActivityRows m_rows;
    // After the rows: its timer stops before the rows it works on go.
    ExportActivityTimers m_timers;
    ExportActivityReports m_reports;
};

} // namespace glyphory
