// The body of one tablet export job: write the requested look into the lesson, reuse the
// render cache when its fingerprint still matches, otherwise render in pieces that a pause cuts
// and trims, join them, keep the result as the cache, save a titled copy in the exports folder,
// copy the scratchpad beside it and deliver the video.

#include "core/tabletexport/ExportRun.h"
#include "core/exportjob/OffMainThread.h"
#include "core/exportjob/SegmentedRenderJob.h"
#include "core/support/Clock.h"
#include "core/tabletexport/MacExportService.h"
#include "core/tabletexport/SavedExport.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/lesson/ProjectBundle.h"
#include "core/storage/MacStorage.h"
#include "core/storage/StorageGuard.h"
#include "core/wire/LinkServices.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <mutex>

namespace glyphory {

using exportservice::offMainThread;
namespace fs = std::filesystem;

namespace {

constexpr double kFirstReportSpacing = 0.5;
// Frame counts beyond this have no exact whole-number value in a double.
constexpr double kMostFrames = 9.0e15;

// The frames a duration renders to at `fps`, or none when the duration gives no whole number.
std::optional<std::int64_t> frameCount(double duration, double fps)
{
    const double frames = std::ceil(duration * fps);
    if (!std::isfinite(duration) || duration < 0 || !std::isfinite(frames) || frames > kMostFrames)
        return std::nullopt;
    return static_cast<std::int64_t>(frames);
}

} // namespace

// Opens once, from whichever thread comes first.
struct ExportRun::OnceGate {
    QPromise<void> promise;
    std::once_flag once;
    OnceGate() { promise.start(); }
    void open()
    {
        std::call_once(once, [this] { promise.finish(); });
    }
};

QCoro::Task<std::filesystem::path> ExportRun::saveAndRescan(
    path video, path bundleURL, std::function<void()> written)
{
    QCoro::Task<void> storage = requireStorageAvailable(m_state.storage, true);
    co_await std::move(storage);
    const auto save = m_state.options.files.saveExport;
    const path exports = MacStoragePaths::exportsFolder(m_state.storage.defaults());
    QCoro::Task<path> saving = offMainThread([save, video, bundleURL, exports, written] {
        const SaveExportWrittenNotice notice(written);
        return save(video, bundleURL, exports);
    });
    const path saved = co_await std::move(saving);
    if (m_state.options.requestScan)
        m_state.options.requestScan();
    co_return saved;
}

// The save and the stream of a cached video both only read the cache, so they run side by side:
// the stream starts once the exports copy is written (while it is flushed), so a cancel that
// comes during the copy is honoured before any byte goes out and a copy that fails (a full
// drive) fails the job before the tablet gets any of the video. The tablet's completion waits
// until the save has ended well: a save that fails stops the stream, is the job's failure, and
// never follows a whole video on the tablet. The job ends after both.
QCoro::Task<std::filesystem::path> ExportRun::saveAndDeliver(
    path video, path bundleURL, MacExportRequestPayload request)
{
    const auto written = std::make_shared<OnceGate>();
    const auto ended = std::make_shared<OnceGate>();
    QFuture<void> copied = written->promise.future();
    const auto saveFailed = std::make_shared<bool>(false);
    QCoro::Task<path> saving = saveBesideDelivery(video, bundleURL, written, ended, saveFailed);
    co_await copied;
    std::exception_ptr deliveryFailure;
    if (!*saveFailed) {
        try {
            VideoDelivery::BeforeCompletion saveEnded
                = [ended, saveFailed] { return waitForSave(ended, saveFailed); };
            QCoro::Task<void> delivering
                = m_delivery.deliverUntilSettled(video, request, false, std::move(saveEnded));
            co_await std::move(delivering);
        } catch (...) {
            deliveryFailure = std::current_exception();
        }
    }
    const path saved = co_await std::move(saving);
    if (deliveryFailure)
        std::rethrow_exception(deliveryFailure);
    co_return saved;
}

QCoro::Task<void> ExportRun::waitForSave(std::shared_ptr<OnceGate> ended, std::shared_ptr<bool> failed)
{
    QFuture<void> done = ended->promise.future();
    co_await done;
    // The failed save stopped the delivery that ran then; no later hand-over completes either.
    if (*failed)
        throw TransferCancelledError();
}

QCoro::Task<std::filesystem::path> ExportRun::saveBesideDelivery(path video, path bundleURL,
    std::shared_ptr<OnceGate> written, std::shared_ptr<OnceGate> ended, std::shared_ptr<bool> failed)
{
    try {
        QCoro::Task<path> saving = saveAndRescan(video, bundleURL, [written] { written->open(); });
        const path saved = co_await std::move(saving);
        written->open();
        ended->open();
        co_return saved;
    } catch (...) {
        *failed = true;
        if (m_state.deliveryStop)
            m_state.deliveryStop->request_stop();
        written->open();
        ended->open();
        throw;
    }
}

QCoro::Task<std::filesystem::path> ExportRun::runExport(MacExportRequestPayload request, path bundleURL)
{
    const Uuid id = request.lessonID;
    const auto& files = m_state.options.files;
    QCoro::Task<void> storage = requireStorageAvailable(m_state.storage, true);
    co_await std::move(storage);
    const Defaults* defaults = &m_state.storage.defaults();
    const MountTable* table = &m_state.storage.mountTable();
    QCoro::Task<void> drive = offMainThread([bundleURL, defaults, table] {
        MacStoragePaths::requireDriveConnected(bundleURL, "Lesson", *defaults, *table);
    });
    co_await std::move(drive);

    if (files.carriesLook(request)) {
        const auto write = files.writeRequestLook;
        QCoro::Task<void> writing = offMainThread([write, bundleURL, request] {
            try {
                write(bundleURL, request);
            } catch (const ProjectBundleError& e) {
                if (e.kind() != ProjectBundleError::Kind::unfinishedRecording)
                    throw;
                throw ExportFailure(
                    "This lesson is still being recorded on the Mac; finish the recording, then "
                    "export it again.");
            }
        });
        co_await std::move(writing);
        m_voice.log(files.exportSettingsLogLine(request));
    }

    const path folder = MacStoragePaths::exportsFolder(*defaults) / id.toString();
    struct CacheState {
        path cache;
        std::string fingerprint;
        bool usable = false;
    };
    QCoro::Task<CacheState> probing = offMainThread([files, folder, bundleURL, request] {
        fs::create_directories(folder);
        CacheState state;
        state.cache = files.renderCachePath(folder, request);
        state.fingerprint = files.renderFingerprint(bundleURL);
        state.usable = files.renderCacheUsable(state.cache, state.fingerprint);
        return state;
    });
    const CacheState cache = co_await std::move(probing);

    if (cache.usable) {
        m_voice.log("Mac export cache hit id=" + id.toString() + " path=" + cache.cache.string());
        QCoro::Task<path> saving = saveAndDeliver(cache.cache, bundleURL, request);
        co_return co_await std::move(saving);
    }

    const path work = folder / (".mac-render-" + Uuid::random().toString());
    const double startedAt = m_state.clock.now();
    path saved;
    std::exception_ptr failure;
    try {
        QCoro::Task<double> reading
            = offMainThread([bundleURL] { return ProjectBundle(bundleURL).loadProject().duration; });
        const double duration = co_await std::move(reading);
        const auto estimated = frameCount(duration, 30);
        if (!estimated)
            throw ExportFailure(kUnusableLessonLength);
        const auto rowID = MacExportService::activityID(id);
        m_state.activity.setRenderEstimate(
            rowID, *estimated, request.outputHeight, receivesVideo(rowID), duration);
        m_state.firstFrameAt.erase(id);
        m_state.firstFrameFraction.erase(id);

        // Let the throttle pass the first "rendering", so the tablet sees the stage change.
        if (const auto last = m_state.progressSentAt.find(id); last != m_state.progressSentAt.end()) {
            const double wait = kFirstReportSpacing - (m_state.clock.now() - last->second);
            if (wait > 0) {
                QCoro::Task<void> holding = m_state.clock.sleep(wait);
                co_await std::move(holding);
            }
        }
        m_state.renderingLessonID = id;
        m_state.activity.markRendering(rowID, bundleURL.string(), 0);
        m_progress.reportProgress(id, "rendering", startedAt, std::nullopt, 0, std::nullopt, std::nullopt);
        m_state.loggedRenderDecile = 0;

        QCoro::Task<path> rendering = renderJob(request, bundleURL, work, startedAt);
        const path joined = co_await std::move(rendering);

        m_state.renderingLessonID.reset();

        const auto keep = files.keepRenderCache;
        QCoro::Task<void> keeping
            = offMainThread([keep, joined, cache] { keep(joined, cache.cache, cache.fingerprint); });
        co_await std::move(keeping);
        QCoro::Task<path> saving = saveAndRescan(cache.cache, bundleURL);
        saved = co_await std::move(saving);

        // A failed scratchpad copy fails the export with its own sentence; the saved video and
        // the render cache stay where they are.
        if (files.scratchpad) {
            const auto copy = files.scratchpad;
            QCoro::Task<void> copying = offMainThread([copy, bundleURL, saved] { copy(bundleURL, saved); });
            co_await std::move(copying);
        }

        QCoro::Task<void> delivering = m_delivery.deliverUntilSettled(cache.cache, request, true);
        co_await std::move(delivering);
    } catch (...) {
        if (m_state.renderingLessonID == id)
            m_state.renderingLessonID.reset();
        failure = std::current_exception();
    }
    // The job ends without its work folder, whichever way it ended.
    QCoro::Task<void> removing = SegmentedRenderJob::removeWorkFolder(work);
    co_await std::move(removing);
    if (failure)
        std::rethrow_exception(failure);
    co_return saved;
}

QCoro::Task<std::filesystem::path> ExportRun::renderJob(
    const MacExportRequestPayload& request, path bundleURL, path work, double startedAt)
{
    const Uuid id = request.lessonID;
    const auto job = m_state.job;
    const int height
        = supportedOutputHeight(static_cast<int>(std::clamp<std::int64_t>(request.outputHeight, 0, 100000)));
    try {
        QCoro::Task<LessonTiming> measuring = job->measure(bundleURL, height);
        const LessonTiming timing = co_await std::move(measuring);
        const auto rowID = MacExportService::activityID(id);
        m_state.activity.setRenderEstimate(rowID, timing.frames, request.outputHeight, receivesVideo(rowID),
            static_cast<double>(timing.frames) / timing.fps);
        const std::weak_ptr<bool> alive = m_state.alive;
        const std::int64_t frames = timing.frames;
        const SegmentedRenderRequest render { bundleURL, work, height, true, request.removePenTaps,
            request.exportSharpen.value_or(true) };
        QCoro::Task<path> rendering
            = job->render(render, timing, [this, alive, id, startedAt, frames](double f) {
                  if (alive.lock())
                      m_progress.reportProgress(
                          id, "rendering", startedAt, frames, f, std::nullopt, std::nullopt);
              });
        const path joined = co_await std::move(rendering);
        m_progress.reportProgress(id, "rendering", startedAt, frames, 1, std::nullopt, std::nullopt);
        const double seconds = m_state.clock.now() - startedAt;
        m_voice.log("Mac export done id=" + id.toString() + " seconds=" + std::to_string(seconds)
            + " fps=" + std::to_string(static_cast<double>(frames) / std::max(0.001, seconds)));
        co_return joined;
    } catch (const SegmentedRenderError& e) {
        if (job->isCancelled())
            throw ExportFailure("Cancelled.");
        throw ExportFailure(e.what());
    }
}

bool ExportRun::receivesVideo(const std::string& rowID) const
{
    const auto row = m_state.activity.activity(rowID);
    return row && row->source == ExportActivity::Source::iPad;
}

} // namespace glyphory
