#pragma once
// The reports of the owners of the work (the lesson intake, the export service, the library,
// the live session): each checks that the row still accepts it, works it into the row and ends
// in the rows' common stage change; progress within a stage waits for the timers' next pass.
//
// Main thread. Everything it is given must outlive this object. Reports never throw; a report
// on an id without a row does nothing.

#include "core/activity/ExportActivity.h"
#include "core/activity/ExportActivityRows.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace glyphory {

class Clock;
class ExportActivityTimers;
class ExportCalibration;
class ExportNotifications;

class ExportActivityReports final {
public:
    using Handler = ExportActivityRows::Handler;
    using Stage = ExportActivity::Stage;
    using LessonTitle = std::function<std::optional<std::string>(const std::string& bundlePath)>;

    struct Parts {
        const Clock& clock;
        ExportCalibration& calibration;
        ExportNotifications& notifications;
        ExportActivityRows& rows;
        ExportActivityTimers& timers;
        LessonTitle lessonTitle; // none until the library is there to ask
        // Told the lesson when an upload fails (read at the failure).
        const std::function<void(const Uuid&)>& lessonTransferFailed;
    };

    explicit ExportActivityReports(Parts parts)
        : m_parts(std::move(parts))
    { }

    void begin(const std::string& id, ExportActivity::Source source, std::optional<Uuid> lessonID,
        std::optional<std::string> lessonURL, std::optional<std::string> title, Handler onCancel,
        Handler onPause);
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
    void setRenderEstimate(const std::string& id, std::int64_t frames, std::int64_t outputHeight,
        bool receivesOutput, double duration);
    std::optional<double> timeLeft(const std::string& id) const;

private:
    std::optional<std::string> lessonTitle(const std::string& url) const;

    Parts m_parts;
};

} // namespace glyphory
