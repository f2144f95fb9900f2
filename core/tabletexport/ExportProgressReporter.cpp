// Progress of the running job: one report turns a raw fraction into the status line, the
// activity row and a throttled message to the tablet. The render's job calls it four times a
// second; the time left is the row's estimate, the same one every export on this machine reads.

#include "core/tabletexport/ExportProgressReporter.h"
#include "core/support/Clock.h"
#include "core/tabletexport/MacExportService.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/storage/IntakeHousekeeping.h"

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {

constexpr double kProgressSpacing = 0.5; // at most one message per lesson per half second

} // namespace

void ExportProgressReporter::reportProgress(const Uuid& lessonID, const std::string& stage,
    std::optional<double> startedAt, std::optional<std::int64_t> frames, double fraction,
    std::optional<std::int64_t> bytes, std::optional<std::int64_t> total)
{
    const double sectionStart = Clock::system().uptime();
    const bool rendering = stage == "rendering";
    const bool accepted = m_service.m_activeLessonID == lessonID && std::isfinite(fraction)
        && (!rendering || m_service.m_renderingLessonID == lessonID)
        && !m_service.m_pausedLessons.contains(lessonID) && !m_service.m_cancelRequested.contains(lessonID);
    if (accepted) {
        m_service.m_currentStage = stage;
        const double f = std::clamp(fraction, 0.0, 1.0);
        const std::string id = lessonID.toString();
        if (rendering) {
            const int decile = std::min(10, static_cast<int>(std::floor(10 * f)));
            for (int d = m_service.m_loggedRenderDecile + 1; d <= decile; ++d)
                m_service.log("Mac export progress id=" + id + " percent=" + std::to_string(d * 10));
            m_service.m_loggedRenderDecile = std::max(m_service.m_loggedRenderDecile, decile);
        }
        m_service.setFraction(f);
        const double now = m_service.m_timers.now();
        if (rendering && f > 0 && !m_service.m_firstFrameAt.contains(lessonID)) {
            m_service.m_firstFrameAt[lessonID] = now;
            m_service.log("Mac export preparing id=" + id
                + " seconds=" + std::to_string(startedAt ? now - *startedAt : 0.0));
            m_service.m_firstFrameFraction[lessonID] = f;
        }
        std::optional<double> rate;
        if (frames) {
            if (const auto first = m_service.m_firstFrameAt.find(lessonID);
                first != m_service.m_firstFrameAt.end() && now - first->second >= 0.5) {
                const auto base = m_service.m_firstFrameFraction.find(lessonID);
                const double done
                    = base != m_service.m_firstFrameFraction.end() ? std::max(0.0, f - base->second) : f;
                rate = static_cast<double>(*frames) * done / (now - first->second);
            }
        }
        const int percent = static_cast<int>(std::floor(100 * f));
        m_service.setStatus(
            (rendering ? "Exporting for iPad — " : "Sending to iPad — ") + std::to_string(percent) + "%");
        const auto rowID = MacExportService::activityID(lessonID);
        if (rendering)
            m_service.m_activity.markRendering(rowID, std::nullopt, f);
        else
            m_service.m_activity.markSending(rowID, f);
        m_service.m_activity.updateTransfer(rowID, rate, bytes, total);

        const auto last = m_service.m_progressSentAt.find(lessonID);
        const bool due = last == m_service.m_progressSentAt.end() || now - last->second >= kProgressSpacing;
        if (due && m_service.m_link.state() == LinkState::connected) {
            m_service.m_progressSentAt[lessonID] = now;
            MacExportProgressPayload message;
            message.lessonID = lessonID;
            message.fraction = f;
            // Below 3 % the render is too young for a steady figure.
            if (startedAt && f >= 0.03)
                message.etaSeconds = m_service.m_activity.timeLeft(rowID);
            message.stage = stage;
            message.framesPerSecond = rate;
            message.bytesTransferred = bytes;
            message.totalBytes = total;
            m_service.sendProgressMessage(message);
        }
    }
    logSlowMainWork("export snapshot", sectionStart, Clock::system());
}

void ExportProgressReporter::clearProgressStamp(const Uuid& lessonID)
{
    m_service.m_progressSentAt.erase(lessonID);
}

void MacExportService::reportProgress(const Uuid& lessonID, const std::string& stage,
    std::optional<double> startedAt, std::optional<std::int64_t> frames, double fraction,
    std::optional<std::int64_t> bytes, std::optional<std::int64_t> total)
{
    m_progress.reportProgress(lessonID, stage, startedAt, frames, fraction, bytes, total);
}

} // namespace glyphory
