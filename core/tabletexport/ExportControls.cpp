// Pause, resume and cancel of a tablet request, queued or running, and the checkpoint at which
// a running job holds while paused.

#include "core/tabletexport/MacExportService.h"

#include "core/activity/ExportActivityCenter.h"

#include <algorithm>

namespace glyphory {

namespace {

bool queuedIn(const std::vector<MacExportRequestPayload>& queue, const Uuid& id)
{
    return std::any_of(queue.begin(), queue.end(), [&](const auto& r) { return r.lessonID == id; });
}

} // namespace

void MacExportService::pause(const Uuid& lessonID)
{
    const bool running = m_activeLessonID == lessonID;
    if (!running && !queuedIn(m_queue, lessonID))
        return;
    if (!m_pausedLessons.insert(lessonID).second)
        return;
    if (running) {
        if (m_job)
            m_job->pause();
        {
            std::lock_guard lock(m_transfer->lock);
            m_transfer->paused = true;
        }
        setStatus("iPad export paused");
    }
    const std::weak_ptr<bool> alive = m_alive;
    m_activity.markPaused(activityID(lessonID), [this, alive, lessonID] {
        if (alive.lock())
            resume(lessonID);
    });
    sendStatus(lessonID, "paused");
    log("Mac export paused id=" + lessonID.toString());
}

void MacExportService::resume(const Uuid& lessonID)
{
    if (m_pausedLessons.erase(lessonID) == 0)
        return;
    m_activity.markResumed(activityID(lessonID));
    sendStatus(lessonID, "resumed");
    if (m_activeLessonID == lessonID) {
        {
            std::lock_guard lock(m_transfer->lock);
            m_transfer->paused = false;
        }
        setStatus(m_currentStage == "waiting" ? "Waiting for lesson from iPad…" : "Resuming iPad export…");
        if (m_job)
            m_job->resume();
    }
    log("Mac export resumed id=" + lessonID.toString());
}

void MacExportService::cancel(const Uuid& lessonID)
{
    const auto queued = std::find_if(m_queue.begin(), m_queue.end(),
        [&](const MacExportRequestPayload& r) { return r.lessonID == lessonID; });
    if (queued != m_queue.end()) {
        m_queue.erase(queued);
        m_pausedLessons.erase(lessonID);
        sendStatus(lessonID, "cancelled");
        log("Mac export cancelled id=" + lessonID.toString());
        m_progress.clearProgressStamp(lessonID);
        sendFailedMessage(lessonID, "Cancelled on Mac.");
        m_activity.markFailed(activityID(lessonID), "Cancelled");
        return;
    }
    if (m_activeLessonID != lessonID)
        return;
    m_cancelRequested.insert(lessonID);
    m_pausedLessons.erase(lessonID);
    if (m_job)
        m_job->cancel();
    sendStatus(lessonID, "cancelled");
    log("Mac export cancelled id=" + lessonID.toString());
    if (m_deliveryStop)
        m_deliveryStop->request_stop();
    if (m_waiting && m_waiting->id == lessonID)
        m_lookup.endWait(std::string("Cancelled on Mac."));
}

QCoro::Task<void> MacExportService::waitWhilePaused(Uuid lessonID)
{
    if (const auto job = m_job) {
        try {
            QCoro::Task<void> held = job->checkpoint();
            co_await std::move(held);
        } catch (const SegmentedRenderError&) {
            throw ExportFailure("Cancelled.");
        }
    }
    if (m_cancelRequested.contains(lessonID))
        throw ExportFailure("Cancelled.");
}

} // namespace glyphory
