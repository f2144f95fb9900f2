// The exports of the open lesson: the structured folder for the outside editor and the video.

#include "studio/session/SessionController.h"

#include "studio/session/ExportFailureMessage.h"
#include "studio/session/RenderWorkFolder.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/library/MacLesson.h"
#include "core/storage/IntakeHousekeeping.h"
#include "core/storage/MacStoragePaths.h"
#include "export/structured/SPVExporter.h"
#include "render/driver/LessonRenderer.h"

#include <QCoroFuture>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glyphory {

namespace fs = std::filesystem;
using namespace SessionExports;

namespace {
Q_LOGGING_CATEGORY(lcExport, "app.glyphory.studio.mac.export")

constexpr const char* kMovie = "lesson.mp4";

struct SPVOutcome {
    std::optional<SPVExportReport> report;
    std::string reason; // for the log
    std::string message; // for the person, after exportFailedPrefix
};

struct RenderOutcome {
    long long frames = 0;
    std::optional<std::string> reason; // for the log; none on success
    std::string message; // for the person
};

const Clock& timersOf(const SessionExportParts& parts)
{
    return parts.timers ? *parts.timers : Clock::system();
}

// The lesson is read from disk, as the session's save left it.
QFuture<SPVOutcome> exportOffThread(fs::path bundle, fs::path destination)
{
    return QtConcurrent::run([bundle = std::move(bundle), destination = std::move(destination)] {
        SPVOutcome outcome;
        try {
            outcome.report = SPVExporter::exportBundle(bundle, destination);
        } catch (const std::exception& e) {
            outcome.reason = e.what();
            outcome.message = exportFailureMessage(e);
        }
        return outcome;
    });
}

// Renders into a work folder beside the render folder and puts the movie in place only when
// the render reached its end.
QFuture<RenderOutcome> renderOffThread(
    std::shared_ptr<SessionRenderRun> run, std::shared_ptr<LessonRendering> renderer)
{
    return QtConcurrent::run([run = std::move(run), renderer = std::move(renderer)] {
        RenderOutcome outcome;
        try {
            if (!renderer)
                throw Error("This build cannot render videos.");
            RenderWorkFolder work(run->folder);
            LessonRenderRequest request = run->request;
            request.outDir = work.path();
            RenderProgressSlot& slot = run->slot;
            const LessonRenderResult result = renderer->render(
                request, [&slot](double fraction) { slot.put(fraction); }, run->stop.get_token());
            if (result.cancelled)
                throw Error("The render stopped before the lesson's end.");
            work.place(kMovie);
            outcome.frames = result.frames;
        } catch (const std::exception& e) {
            outcome.reason = e.what();
            outcome.message = std::string(renderFailedText);
        }
        return outcome;
    });
}

} // namespace

// --- pure helpers ---------------------------------------------------------------------------

fs::path SessionExports::spvDestination(const fs::path& exports, const ProjectBundle& bundle)
{
    return exports / (bundle.url().stem().string() + "-spv-export");
}

fs::path SessionExports::renderFolder(const fs::path& exports, const ProjectBundle& bundle)
{
    return exports / (bundle.url().stem().string() + "-render");
}

std::string SessionExports::renderActivityID(const ProjectBundle& bundle)
{
    return "session:" + MacStoragePaths::standardizedPath(bundle.url());
}

std::int64_t SessionExports::estimatedFrames(double duration)
{
    if (!(duration > 0))
        return 0;
    const double seconds = std::min(duration, LessonRenderer::maxDurationSeconds);
    return static_cast<std::int64_t>(std::ceil(estimateFPS * seconds));
}

int SessionExports::progressDecile(double fraction)
{
    if (!(fraction > 0))
        return 0;
    return static_cast<int>(std::min(fraction * 10, 10.0));
}

std::string SessionExports::exportedText(std::int64_t strokes, double durationS, const fs::path& destination)
{
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f", durationS);
    return "Exported " + std::to_string(strokes) + " strokes, " + seconds + " s -> " + destination.string();
}

std::optional<std::string> SessionExports::renderTitle(const std::optional<Project>& project)
{
    if (!project)
        return std::nullopt;
    if (project->title)
        return project->title;
    return lessonDateText(project->createdAt);
}

// --- the session's operations -----------------------------------------------------------------

bool SessionController::hasRenderableContent() const
{
    if (!bundle())
        return false;
    return !strokes().empty()
        || (project() && (!project()->audioSegments.empty() || !project()->sources.empty()));
}

void SessionController::exportSPV()
{
    if (!bundle() || isRecording() || isStopping() || isSPVExporting())
        return;
    if (m_parts.storage.isMoving()) {
        setLastError(std::string(MacStorage::movingText));
        return;
    }
    const ProjectBundle opened = *bundle();
    const fs::path destination = spvDestination(MacStoragePaths::exportsFolder(m_parts.defaults), opened);
    setExportStatus(std::string(exportingText));
    setSPVExporting(true);
    runSPVExport(opened, destination);
}

QCoro::Task<void> SessionController::runSPVExport(ProjectBundle opened, fs::path destination)
{
    const QPointer<SessionController> self(this);
    // The save checks the lessons drive and the project file; its failure is already worded.
    QFuture<bool> saving = saveProject();
    const bool saved = co_await saving;
    if (!self)
        co_return;
    std::optional<SPVOutcome> failed;
    if (!saved) {
        SPVOutcome outcome;
        outcome.reason = lastError().value_or(std::string(projectFileUnavailableText));
        failed = outcome;
    } else {
        try {
            MacStoragePaths::requireDriveConnected(opened.url(), "Lesson", m_parts.defaults, m_parts.mounts);
            MacStoragePaths::requireDriveConnected(destination, "Export", m_parts.defaults, m_parts.mounts);
        } catch (const std::exception& e) {
            SPVOutcome outcome;
            outcome.reason = e.what();
            outcome.message = exportFailureMessage(e);
            failed = outcome;
        }
    }
    SPVOutcome outcome;
    if (failed) {
        outcome = *failed;
    } else {
        QFuture<SPVOutcome> exporting = exportOffThread(opened.url(), destination);
        outcome = co_await exporting;
        if (!self)
            co_return;
    }
    setSPVExporting(false);
    if (!outcome.report) {
        qCCritical(lcExport, "SPV export failed reason=%s", outcome.reason.c_str());
        setExportStatus(std::nullopt);
        // A failed save keeps its own sentence in lastError.
        if (saved)
            setLastError(std::string(exportFailedPrefix) + outcome.message);
        co_return;
    }
    setExportStatus(exportedText(outcome.report->strokes, outcome.report->durationS, destination));
    if (m_parts.exports.revealer)
        m_parts.exports.revealer->reveal(destination.string());
}

void SessionController::renderVideo()
{
    if (!bundle() || !hasRenderableContent() || isRecording() || isStopping() || renderProgress())
        return;
    if (m_parts.storage.isMoving()) {
        setLastError(std::string(MacStorage::movingText));
        return;
    }
    auto run = std::make_shared<SessionRenderRun>();
    run->bundle = *bundle();
    run->folder = renderFolder(MacStoragePaths::exportsFolder(m_parts.defaults), run->bundle);
    run->activityID = renderActivityID(run->bundle);
    const double duration = project() ? project()->duration : 0;
    run->duration = std::isfinite(duration) && duration > 0 ? duration : 0;
    run->request.bundle = run->bundle.url();
    run->request.outputHeight = exportOutputHeight();
    run->request.fast = exportFast();
    run->request.removePenTaps = exportRemovePenTaps();
    run->request.sharpen = false;

    setRenderStatus(std::string(renderingText));
    setRenderProgress(0.0);
    run->startedAt = timersOf(m_parts.exports).now();
    if (renderLoggedDecile() != 0)
        setRenderLoggedDecile(0);
    if (ExportActivityCenter* activity = m_parts.exports.activity) {
        activity->begin(run->activityID, ExportActivity::Source::mac,
            project() ? std::optional<Uuid>(project()->id) : std::nullopt, run->bundle.url().string(),
            renderTitle(project()));
        activity->setRenderEstimate(
            run->activityID, estimatedFrames(run->duration), run->request.outputHeight, false, run->duration);
        activity->markRendering(run->activityID, std::nullopt, 0);
    }
    qCInfo(lcExport, "Mac render start height=%ld orientation=%s fast=%s", long(run->request.outputHeight),
        "landscape", run->request.fast ? "true" : "false");
    m_render.run = run;
    pumpRenderProgress(run);
    runRender(run);
}

QCoro::Task<void> SessionController::pumpRenderProgress(std::shared_ptr<SessionRenderRun> run)
{
    const QPointer<SessionController> self(this);
    const Clock& timers = timersOf(m_parts.exports);
    while (self && !run->finished && renderProgress()) {
        if (const std::optional<double> fraction = run->slot.take()) {
            const double noted = Clock::system().uptime();
            setRenderProgress(std::clamp(*fraction, 0.0, 1.0));
            if (ExportActivityCenter* activity = m_parts.exports.activity)
                activity->markRendering(run->activityID, std::nullopt, *fraction);
            const int decile = progressDecile(*fraction);
            if (renderLoggedDecile() < decile) {
                qCInfo(lcExport, "Mac render progress=%ld%%", long(decile) * 10);
                setRenderLoggedDecile(decile);
            }
            logSlowMainWork("session render snapshot", noted, Clock::system());
        }
        QCoro::Task<void> sleeping = timers.sleep(pumpSeconds);
        co_await std::move(sleeping);
    }
}

QCoro::Task<void> SessionController::runRender(std::shared_ptr<SessionRenderRun> run)
{
    const QPointer<SessionController> self(this);
    QFuture<bool> saving = saveProject();
    const bool saved = co_await saving;
    if (!self)
        co_return;
    if (!saved) {
        // The save's own sentence stays in lastError and names the row's failure.
        const std::string text = lastError().value_or(std::string(renderFailedText));
        qCCritical(lcExport, "Mac render failed reason=%s", text.c_str());
        endRender(*run, text);
        co_return;
    }
    try {
        MacStoragePaths::requireDriveConnected(run->bundle.url(), "Lesson", m_parts.defaults, m_parts.mounts);
        MacStoragePaths::requireDriveConnected(run->folder, "Export", m_parts.defaults, m_parts.mounts);
    } catch (const std::exception& e) {
        qCCritical(lcExport, "Mac render failed reason=%s", e.what());
        endRender(*run, std::string(renderFailedText));
        co_return;
    }
    QFuture<RenderOutcome> rendering = renderOffThread(run, m_parts.exports.renderer);
    const RenderOutcome outcome = co_await rendering;
    if (!self)
        co_return;
    if (outcome.reason) {
        qCCritical(lcExport, "Mac render failed reason=%s", outcome.reason->c_str());
        endRender(*run, outcome.message);
        co_return;
    }
    const double elapsed = timersOf(m_parts.exports).now() - run->startedAt;
    qCInfo(lcExport, "Mac render done seconds=%f fps=%f", elapsed,
        double(outcome.frames) / std::max(elapsed, 0.001));
    const double noted = Clock::system().uptime();
    run->finished = true;
    setRenderProgress(std::nullopt);
    setRenderStatus("Rendered " + std::to_string(outcome.frames) + " frames -> " + run->folder.string());
    const std::string video = (run->folder / kMovie).string();
    if (ExportActivityCenter* activity = m_parts.exports.activity)
        activity->markDone(run->activityID, video, run->request.outputHeight, run->duration);
    if (m_parts.exports.revealer)
        m_parts.exports.revealer->reveal(video);
    logSlowMainWork("session render complete", noted, Clock::system());
    if (m_render.run == run)
        m_render.run.reset();
}

void SessionController::endRender(SessionRenderRun& run, const std::string& text)
{
    run.finished = true;
    setRenderProgress(std::nullopt);
    setRenderStatus(std::nullopt);
    setLastError(text);
    if (ExportActivityCenter* activity = m_parts.exports.activity)
        activity->markFailed(run.activityID, text);
    if (m_render.run.get() == &run)
        m_render.run.reset();
}

} // namespace glyphory
