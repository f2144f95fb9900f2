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
    // Reports can arrive after the job has moved on. Those of a paused or cancelled lesson are
    // dropped, so they can't overwrite its status line, and a "rendering" report counts only while
    // renderingLessonID is set. The finite test also guards the casts to int below.
    const bool accepted = m_state.activeLessonID == lessonID && std::isfinite(fraction)
        && (!rendering || m_state.renderingLessonID == lessonID) && !m_state.pausedLessons.contains(lessonID)
        && !m_state.cancelRequested.contains(lessonID);
    if (accepted) {
        // MacExportService::resume reads this stage to choose its status text.
        m_state.currentStage = stage;
        const double f = std::clamp(fraction, 0.0, 1.0);
        const std::string id = lessonID.toString();
        if (rendering) {
            const int decile = std::min(10, static_cast<int>(std::floor(10 * f)));
            // A jump logs each tenth it passed: from 1 to a fraction of 0.37 it writes 20 and 30.
            // The stored maximum keeps a fraction that falls back from logging a tenth twice.
            for (int d = m_state.loggedRenderDecile + 1; d <= decile; ++d)
                m_voice.log("Mac export progress id=" + id + " percent=" + std::to_string(d * 10));
            m_state.loggedRenderDecile = std::max(m_state.loggedRenderDecile, decile);
        }
        m_voice.setFraction(f);
        const double now = m_state.clock.now();
        // The first fraction above zero sets the time and the baseline for the speed, so
        // preparation before the first frame doesn't lower it. runExport erases both entries
        // before each new render.
        if (rendering && f > 0 && !m_state.firstFrameAt.contains(lessonID)) {
            m_state.firstFrameAt[lessonID] = now;
            m_voice.log("Mac export preparing id=" + id
                + " seconds=" + std::to_string(startedAt ? now - *startedAt : 0.0));
            m_state.firstFrameFraction[lessonID] = f;
        }
        std::optional<double> rate;
        if (frames) {
            // Speed counts what was done since the baseline: 3000 frames, a baseline of 0.1 and a
            // fraction of 0.4 after 10 seconds give 3000 * 0.3 / 10 = 90 frames per second. The
            // half second of waiting keeps the divisor away from zero.
            if (const auto first = m_state.firstFrameAt.find(lessonID);
                first != m_state.firstFrameAt.end() && now - first->second >= 0.5) {
                const auto base = m_state.firstFrameFraction.find(lessonID);
                const double done
                    = base != m_state.firstFrameFraction.end() ? std::max(0.0, f - base->second) : f;
                rate = static_cast<double>(*frames) * done / (now - first->second);
            }
        }
        // Rounded down, so 0.999 shows 99% and 100% appears only when the fraction is 1.
        const int percent = static_cast<int>(std::floor(100 * f));
        m_voice.setStatus(
            (rendering ? "Exporting for iPad — " : "Sending to iPad — ") + std::to_string(percent) + "%");
        const auto rowID = MacExportService::activityID(lessonID);
        if (rendering)
            m_state.activity.markRendering(rowID, std::nullopt, f);
        else
            m_state.activity.markSending(rowID, f);
        // The row takes the new figures before the message below asks it for the time left.
        m_state.activity.updateTransfer(rowID, rate, bytes, total);

        const auto last = m_state.progressSentAt.find(lessonID);
        const bool due = last == m_state.progressSentAt.end() || now - last->second >= kProgressSpacing;
        // The stamp is set only when a message goes out. While the link is down it stays old, so
        // the first accepted report after a reconnect isn't held back by reports that were not
        // sent.
        if (due && m_state.link.state() == LinkState::connected) {
            m_state.progressSentAt[lessonID] = now;
            MacExportProgressPayload message;
            message.lessonID = lessonID;
            message.fraction = f;
            // Below 3 % the render is too young for a steady figure.
            if (startedAt && f >= 0.03)
                message.etaSeconds = m_state.activity.timeLeft(rowID);
            message.stage = stage;
            message.framesPerSecond = rate;
            message.bytesTransferred = bytes;
            message.totalBytes = total;
            m_state.link.sendProgress(message);
        }
    }
    // Dropped reports are timed as well. The duration comes from the system clock's uptime, while
    // the throttle and the speed use the service's own clock.
    logSlowMainWork("export snapshot", sectionStart, Clock::system());
}

void ExportProgressReporter::clearProgressStamp(const Uuid& lessonID)
{
    // With no stamp the next report counts as due at once, which matters when the same lesson is
    // requested again within half a second.
    m_state.progressSentAt.erase(lessonID);
}

void MacExportService::reportProgress(const Uuid& lessonID, const std::string& stage,
    std::optional<double> startedAt, std::optional<std::int64_t> frames, double fraction,
    std::optional<std::int64_t> bytes, std::optional<std::int64_t> total)
{
    m_progress.reportProgress(lessonID, stage, startedAt, frames, fraction, bytes, total);
}

} // namespace glyphory
