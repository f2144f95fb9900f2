// The queue worker: one job at a time in queue order, the one media resend a job may ask for,
// the one failure path every error of a job goes through, and the reset after every job.

#include "core/tabletexport/ExportQueueWorker.h"
#include "core/exportjob/OffMainThread.h"
#include "core/support/Clock.h"
#include "core/tabletexport/MacExportService.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/intake/LessonMediaValidation.h"
#include "core/lesson/ProjectBundle.h"
#include "core/storage/StorageGuard.h"

namespace glyphory {

using exportservice::offMainThread;

// The queue is tested again after each job, so a request added while one runs is served by the
// same loop. Jobs run strictly one after another because each is awaited before the next is taken.
QCoro::Task<void> ExportQueueWorker::runQueue()
{
    while (!m_state.queue.empty()) {
        const MacExportRequestPayload request = m_state.queue.front();
        // Removal and the setting of activeLessonID happen without a suspension between them, so
        // pause and cancel find the request either in the queue or as the active one.
        m_state.queue.erase(m_state.queue.begin());
        const Uuid id = request.lessonID;
        m_state.activeLessonID = id;
        m_state.deliveryRequest = request;
        m_state.currentStage = "waiting";
        // Each request gets a fresh job, so a pause or cancel of the previous one doesn't carry
        // over.
        m_state.job = std::make_shared<SegmentedRenderJob>(m_state.options.renderer, m_state.clock);
        // Paused while queued: the job's first checkpoint holds it.
        if (m_state.pausedLessons.contains(id))
            m_state.job->pause();
        m_voice.log("Mac export start id=" + id.toString() + " height=" + std::to_string(request.outputHeight)
            + " orientation=" + request.orientation);
        const std::weak_ptr<bool> alive = m_state.alive;
        std::optional<std::string> failure;
        try {
            QCoro::Task<path> job = runJob(request);
            co_await std::move(job);
        } catch (const std::exception& e) {
            // Only the text is kept here. failJob works on the service's state, so it has to wait
            // until the alive check after the suspension has passed.
            failure = e.what();
        }
        if (!alive.lock())
            co_return;
        if (failure)
            failJob(id, *failure);
        // Must follow failJob, which still needs the cancel mark erased here. When the end is
        // announced, activeLessonID is already empty.
        endOfJobReset(id);
        m_voice.announceJobEnded(id);
    }
    m_state.workerRunning = false;
}

// The request is taken by value because the coroutine outlives many suspensions; mediaResend may
// borrow it by reference since this frame waits for it. Errors aren't handled here but travel to
// runQueue, which turns them into the one failure report.
QCoro::Task<std::filesystem::path> ExportQueueWorker::runJob(MacExportRequestPayload request)
{
    const Uuid id = request.lessonID;
    QCoro::Task<void> checkpoint = waitWhilePaused(id);
    co_await std::move(checkpoint);
    QCoro::Task<void> storage = requireStorageAvailable(m_state.storage, true);
    co_await std::move(storage);
    QCoro::Task<path> finding = m_lookup.bundle(id, false);
    path bundleURL = co_await std::move(finding);

    QCoro::Task<std::optional<LessonMediaValidation::Failure>> checking
        = offMainThread([bundleURL] { return LessonMediaValidation::validate(bundleURL); });
    const auto media = co_await std::move(checking);
    if (media) {
        // The resent bundle replaces the incomplete one, so the export and the duration below both
        // read the lesson that passed validation.
        QCoro::Task<path> resending = mediaResend(request, bundleURL, media->path, media->reason);
        bundleURL = co_await std::move(resending);
    }

    QCoro::Task<path> exporting = m_run.runExport(request, bundleURL);
    const path saved = co_await std::move(exporting);

    m_voice.setStatus(m_state.link.state() == LinkState::connected ? "Video ready on Mac and iPad"
                                                                   : "Video saved on Mac — waiting for iPad");
    QCoro::Task<double> reading = offMainThread([bundleURL] {
        try {
            return ProjectBundle(bundleURL).loadProject().duration;
        } catch (const std::exception&) {
            // The video is already saved at this point, so an unreadable project costs the row its
            // duration, not the job its success.
            return 0.0;
        }
    });
    const double duration = co_await std::move(reading);
    m_state.activity.markDone(
        MacExportService::activityID(id), saved.string(), static_cast<int>(request.outputHeight), duration);
    co_return saved;
}

// Asks for the media once and waits for the lesson to arrive. If the new bundle fails validation
// too, the throw ends the job rather than asking again.
QCoro::Task<std::filesystem::path> ExportQueueWorker::mediaResend(
    const MacExportRequestPayload& request, path bundleURL, std::string failedPath, std::string reason)
{
    const Uuid id = request.lessonID;
    m_voice.log(
        "Mac export incomplete media path=" + (bundleURL / failedPath).string() + " reason=" + reason, true);
    m_voice.setStatus(reason);
    m_voice.setFraction(0.0);
    // Sent directly through the link, past the reporter's throttle, and without a stamp, so it
    // doesn't delay the next progress report.
    MacExportProgressPayload waiting;
    waiting.lessonID = id;
    waiting.fraction = 0;
    waiting.stage = "waiting";
    waiting.queueAhead = 0;
    m_state.link.sendProgress(waiting);
    m_state.activity.markWaitingForLesson(MacExportService::activityID(id));
    m_voice.askMediaResend(bundleURL, failedPath);

    QCoro::Task<path> arriving = m_lookup.bundle(id, true);
    const path arrived = co_await std::move(arriving);
    QCoro::Task<std::optional<LessonMediaValidation::Failure>> checking
        = offMainThread([arrived] { return LessonMediaValidation::validate(arrived); });
    const auto again = co_await std::move(checking);
    if (again) {
        m_voice.log("Mac export resend still incomplete path=" + (arrived / again->path).string(), true);
        throw ExportFailure(again->reason);
    }
    co_return arrived;
}

// The log gets the raw description, the tablet and the row a readable reason. A cancel overrides
// both of those: an error "Cancelled." is logged as it is, while the tablet reads "Cancelled on
// Mac." and the row "Cancelled".
void ExportQueueWorker::failJob(const Uuid& lessonID, const std::string& description)
{
    const bool cancelled = m_state.cancelRequested.contains(lessonID);
    const std::string reason
        = cancelled ? std::string("Cancelled on Mac.") : MacExportService::reasonText(description);
    m_state.link.sendFailed(MacExportFailedPayload { lessonID, reason });
    m_voice.log("Mac export failed id=" + lessonID.toString() + " reason=" + description, true);
    m_voice.setStatus(cancelled ? std::string("iPad export cancelled") : "iPad export failed — " + reason);
    m_state.activity.markFailed(
        MacExportService::activityID(lessonID), cancelled ? std::string("Cancelled") : reason);
}

QCoro::Task<void> ExportQueueWorker::waitWhilePaused(Uuid lessonID)
{
    // The local copy of the pointer keeps the job alive while the coroutine is suspended in its
    // checkpoint.
    if (const auto job = m_state.job) {
        try {
            QCoro::Task<void> held = job->checkpoint();
            co_await std::move(held);
        } catch (const SegmentedRenderError&) {
            throw ExportFailure("Cancelled.");
        }
    }
    // The mark is tested again after the checkpoint, so a cancelled request stops here even when
    // there was no job to throw.
    if (m_state.cancelRequested.contains(lessonID))
        throw ExportFailure("Cancelled.");
}

// Marks are kept by lesson, not by request. A cancel mark left behind would fail the lesson's next
// request at its first checkpoint, and a pause mark would hold it there.
void ExportQueueWorker::endOfJobReset(const Uuid& lessonID)
{
    m_state.cancelRequested.erase(lessonID);
    m_state.pausedLessons.erase(lessonID);
    m_state.job.reset();
    m_voice.setFraction(std::nullopt);
    m_state.activeLessonID.reset();
    m_state.deliveryRequest.reset();
    m_progress.clearProgressStamp(lessonID);
}

} // namespace glyphory
