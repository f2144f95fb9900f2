// Pause, resume and cancel of a tablet request, queued or running.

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

// A queued lesson has no job yet, so it just gets its mark in pausedLessons; runQueue reads that
// mark when it creates the job and pauses it before the first checkpoint.
void MacExportService::pause(const Uuid& lessonID)
{
    const bool running = m_state.activeLessonID == lessonID;
    if (!running && !queuedIn(m_state.queue, lessonID))
        return;
    // insert gives false for a lesson that is already paused, which keeps a repeated call from
    // sending the status again.
    if (!m_state.pausedLessons.insert(lessonID).second)
        return;
    if (running) {
        if (m_state.job)
            m_state.job->pause();
        {
            std::lock_guard lock(m_state.transfer->lock);
            m_state.transfer->paused = true;
        }
        setStatus("iPad export paused");
    }
    const std::weak_ptr<bool> alive = m_state.alive;
    // The callback tests the alive token before it uses `this`, so a resume from the row after the
    // service has gone does nothing.
    m_state.activity.markPaused(activityID(lessonID), [this, alive, lessonID] {
        if (alive.lock())
            resume(lessonID);
    });
    sendStatus(lessonID, "paused");
    log("Mac export paused id=" + lessonID.toString());
}

void MacExportService::resume(const Uuid& lessonID)
{
    // Erasing the mark is also the test for it: a lesson that isn't paused leaves here, and no
    // "resumed" status goes out.
    if (m_state.pausedLessons.erase(lessonID) == 0)
        return;
    m_state.activity.markResumed(activityID(lessonID));
    sendStatus(lessonID, "resumed");
    if (m_state.activeLessonID == lessonID) {
        {
            std::lock_guard lock(m_state.transfer->lock);
            m_state.transfer->paused = false;
        }
        setStatus(
            m_state.currentStage == "waiting" ? "Waiting for lesson from iPad…" : "Resuming iPad export…");
        if (m_state.job)
            m_state.job->resume();
    }
    log("Mac export resumed id=" + lessonID.toString());
}

// A queued request is finished off here, message and row included. A running one is told to stop,
// and the failure that follows reaches failJob, which sends the message and marks the row.
void MacExportService::cancel(const Uuid& lessonID)
{
    const auto queued = std::find_if(m_state.queue.begin(), m_state.queue.end(),
        [&](const MacExportRequestPayload& r) { return r.lessonID == lessonID; });
    if (queued != m_state.queue.end()) {
        m_state.queue.erase(queued);
        m_state.pausedLessons.erase(lessonID);
        sendStatus(lessonID, "cancelled");
        log("Mac export cancelled id=" + lessonID.toString());
        m_progress.clearProgressStamp(lessonID);
        sendFailedMessage(lessonID, "Cancelled on Mac.");
        m_state.activity.markFailed(activityID(lessonID), "Cancelled");
        return;
    }
    if (m_state.activeLessonID != lessonID)
        return;
    // Set before the job, the delivery or the wait is stopped, because failJob reads this mark to
    // report a cancel instead of whatever error the stop raised.
    m_state.cancelRequested.insert(lessonID);
    m_state.pausedLessons.erase(lessonID);
    if (m_state.job)
        m_state.job->cancel();
    sendStatus(lessonID, "cancelled");
    log("Mac export cancelled id=" + lessonID.toString());
    if (m_state.deliveryStop)
        m_state.deliveryStop->request_stop();
    if (m_state.wait && m_state.wait->id == lessonID)
        m_lookup.endWait(std::string("Cancelled on Mac."));
}

} // namespace glyphory
