// The queue worker: one job at a time in queue order, the one media resend a job may ask for,
// the one failure path every error of a job goes through, and the reset after every job.

#include "core/exportjob/ExportTimers.h"
#include "core/exportjob/OffMainThread.h"
#include "core/tabletexport/MacExportService.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/intake/LessonMediaValidation.h"
#include "core/lesson/ProjectBundle.h"
#include "core/storage/StorageGuard.h"

namespace glyphory {

using exportservice::offMainThread;

QCoro::Task<void> MacExportService::runQueue()
{
    while (!m_queue.empty()) {
        const MacExportRequestPayload request = m_queue.front();
        m_queue.erase(m_queue.begin());
        const Uuid id = request.lessonID;
        m_activeLessonID = id;
        m_deliveryRequest = request;
        m_currentStage = "waiting";
        m_job = std::make_shared<SegmentedRenderJob>(m_options.renderer, m_timers);
        // Paused while queued: the job's first checkpoint holds it.
        if (m_pausedLessons.contains(id))
            m_job->pause();
        log("Mac export start id=" + id.toString() + " height=" + std::to_string(request.outputHeight)
            + " orientation=" + request.orientation);
        const std::weak_ptr<bool> alive = m_alive;
        std::optional<std::string> failure;
        try {
            QCoro::Task<path> job = runJob(request);
            co_await std::move(job);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!alive.lock())
            co_return;
        if (failure)
            failJob(id, *failure);
        endOfJobReset(id);
        Q_EMIT jobEnded(QString::fromStdString(id.toString()));
    }
    m_workerRunning = false;
}

QCoro::Task<MacExportService::path> MacExportService::runJob(MacExportRequestPayload request)
{
    const Uuid id = request.lessonID;
    QCoro::Task<void> checkpoint = waitWhilePaused(id);
    co_await std::move(checkpoint);
    QCoro::Task<void> storage = requireStorageAvailable(m_storage, true);
    co_await std::move(storage);
    QCoro::Task<path> finding = bundle(id, false);
    path bundleURL = co_await std::move(finding);

    QCoro::Task<std::optional<LessonMediaValidation::Failure>> checking
        = offMainThread([bundleURL] { return LessonMediaValidation::validate(bundleURL); });
    const auto media = co_await std::move(checking);
    if (media) {
        QCoro::Task<path> resending = mediaResend(request, bundleURL, media->path, media->reason);
        bundleURL = co_await std::move(resending);
    }

    QCoro::Task<path> exporting = runExport(request, bundleURL);
    const path saved = co_await std::move(exporting);

    setStatus(m_link.state() == LinkState::connected ? "Video ready on Mac and iPad"
                                                     : "Video saved on Mac — waiting for iPad");
    QCoro::Task<double> reading = offMainThread([bundleURL] {
        try {
            return ProjectBundle(bundleURL).loadProject().duration;
        } catch (const std::exception&) {
            return 0.0;
        }
    });
    const double duration = co_await std::move(reading);
    m_activity.markDone(activityID(id), saved.string(), static_cast<int>(request.outputHeight), duration);
    co_return saved;
}

QCoro::Task<MacExportService::path> MacExportService::mediaResend(
    const MacExportRequestPayload& request, path bundleURL, std::string failedPath, std::string reason)
{
    const Uuid id = request.lessonID;
    log("Mac export incomplete media path=" + (bundleURL / failedPath).string() + " reason=" + reason, true);
    setStatus(reason);
    setFraction(0.0);
    MacExportProgressPayload waiting;
    waiting.lessonID = id;
    waiting.fraction = 0;
    waiting.stage = "waiting";
    waiting.queueAhead = 0;
    sendProgressMessage(waiting);
    m_activity.markWaitingForLesson(activityID(id));
    if (requestMediaResend)
        requestMediaResend(bundleURL, failedPath);

    QCoro::Task<path> arriving = bundle(id, true);
    const path arrived = co_await std::move(arriving);
    QCoro::Task<std::optional<LessonMediaValidation::Failure>> checking
        = offMainThread([arrived] { return LessonMediaValidation::validate(arrived); });
    const auto again = co_await std::move(checking);
    if (again) {
        log("Mac export resend still incomplete path=" + (arrived / again->path).string(), true);
        throw ExportFailure(again->reason);
    }
    co_return arrived;
}

void MacExportService::failJob(const Uuid& lessonID, const std::string& description)
{
    const bool cancelled = m_cancelRequested.contains(lessonID);
    const std::string reason = cancelled ? std::string("Cancelled on Mac.") : reasonText(description);
    sendFailedMessage(lessonID, reason);
    log("Mac export failed id=" + lessonID.toString() + " reason=" + description, true);
    setStatus(cancelled ? std::string("iPad export cancelled") : "iPad export failed — " + reason);
    m_activity.markFailed(activityID(lessonID), cancelled ? std::string("Cancelled") : reason);
}

void MacExportService::endOfJobReset(const Uuid& lessonID)
{
    m_cancelRequested.erase(lessonID);
    m_pausedLessons.erase(lessonID);
    m_job.reset();
    setFraction(std::nullopt);
    m_activeLessonID.reset();
    m_deliveryRequest.reset();
    clearProgressStamp(lessonID);
}

} // namespace glyphory
