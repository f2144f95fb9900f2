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

QCoro::Task<void> ExportQueueWorker::runQueue()
{
    while (!m_service.m_queue.empty()) {
        const MacExportRequestPayload request = m_service.m_queue.front();
        m_service.m_queue.erase(m_service.m_queue.begin());
        const Uuid id = request.lessonID;
        m_service.m_activeLessonID = id;
        m_service.m_deliveryRequest = request;
        m_service.m_currentStage = "waiting";
        m_service.m_job
            = std::make_shared<SegmentedRenderJob>(m_service.m_options.renderer, m_service.m_timers);
        // Paused while queued: the job's first checkpoint holds it.
        if (m_service.m_pausedLessons.contains(id))
            m_service.m_job->pause();
        m_service.log("Mac export start id=" + id.toString()
            + " height=" + std::to_string(request.outputHeight) + " orientation=" + request.orientation);
        const std::weak_ptr<bool> alive = m_service.m_alive;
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
        Q_EMIT m_service.jobEnded(QString::fromStdString(id.toString()));
    }
    m_service.m_workerRunning = false;
}

QCoro::Task<std::filesystem::path> ExportQueueWorker::runJob(MacExportRequestPayload request)
{
    const Uuid id = request.lessonID;
    QCoro::Task<void> checkpoint = m_service.waitWhilePaused(id);
    co_await std::move(checkpoint);
    QCoro::Task<void> storage = requireStorageAvailable(m_service.m_storage, true);
    co_await std::move(storage);
    QCoro::Task<path> finding = m_service.m_lookup.bundle(id, false);
    path bundleURL = co_await std::move(finding);

    QCoro::Task<std::optional<LessonMediaValidation::Failure>> checking
        = offMainThread([bundleURL] { return LessonMediaValidation::validate(bundleURL); });
    const auto media = co_await std::move(checking);
    if (media) {
        QCoro::Task<path> resending = mediaResend(request, bundleURL, media->path, media->reason);
        bundleURL = co_await std::move(resending);
    }

    QCoro::Task<path> exporting = m_service.m_run.runExport(request, bundleURL);
    const path saved = co_await std::move(exporting);

    m_service.setStatus(m_service.m_link.state() == LinkState::connected
            ? "Video ready on Mac and iPad"
            : "Video saved on Mac — waiting for iPad");
    QCoro::Task<double> reading = offMainThread([bundleURL] {
        try {
            return ProjectBundle(bundleURL).loadProject().duration;
        } catch (const std::exception&) {
            return 0.0;
        }
    });
    const double duration = co_await std::move(reading);
    m_service.m_activity.markDone(
        MacExportService::activityID(id), saved.string(), static_cast<int>(request.outputHeight), duration);
    co_return saved;
}

QCoro::Task<std::filesystem::path> ExportQueueWorker::mediaResend(
    const MacExportRequestPayload& request, path bundleURL, std::string failedPath, std::string reason)
{
    const Uuid id = request.lessonID;
    m_service.log(
        "Mac export incomplete media path=" + (bundleURL / failedPath).string() + " reason=" + reason, true);
    m_service.setStatus(reason);
    m_service.setFraction(0.0);
    MacExportProgressPayload waiting;
    waiting.lessonID = id;
    waiting.fraction = 0;
    waiting.stage = "waiting";
    waiting.queueAhead = 0;
    m_service.sendProgressMessage(waiting);
    m_service.m_activity.markWaitingForLesson(MacExportService::activityID(id));
    if (m_service.requestMediaResend)
        m_service.requestMediaResend(bundleURL, failedPath);

    QCoro::Task<path> arriving = m_service.m_lookup.bundle(id, true);
    const path arrived = co_await std::move(arriving);
    QCoro::Task<std::optional<LessonMediaValidation::Failure>> checking
        = offMainThread([arrived] { return LessonMediaValidation::validate(arrived); });
    const auto again = co_await std::move(checking);
    if (again) {
        m_service.log("Mac export resend still incomplete path=" + (arrived / again->path).string(), true);
        throw ExportFailure(again->reason);
    }
    co_return arrived;
}

void ExportQueueWorker::failJob(const Uuid& lessonID, const std::string& description)
{
    const bool cancelled = m_service.m_cancelRequested.contains(lessonID);
    const std::string reason
        = cancelled ? std::string("Cancelled on Mac.") : MacExportService::reasonText(description);
    m_service.sendFailedMessage(lessonID, reason);
    m_service.log("Mac export failed id=" + lessonID.toString() + " reason=" + description, true);
    m_service.setStatus(cancelled ? std::string("iPad export cancelled") : "iPad export failed — " + reason);
    m_service.m_activity.markFailed(
        MacExportService::activityID(lessonID), cancelled ? std::string("Cancelled") : reason);
}

void ExportQueueWorker::endOfJobReset(const Uuid& lessonID)
{
    m_service.m_cancelRequested.erase(lessonID);
    m_service.m_pausedLessons.erase(lessonID);
    m_service.m_job.reset();
    m_service.setFraction(std::nullopt);
    m_service.m_activeLessonID.reset();
    m_service.m_deliveryRequest.reset();
    m_service.m_progress.clearProgressStamp(lessonID);
}

} // namespace glyphory
