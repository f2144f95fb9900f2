// The exports of the open lesson: the structured folder for the outside editor and the video.

#include "studio/session/SessionExports.h"

#include "studio/session/SessionController.h"

#include "studio/session/ExportFailureMessage.h"
#include "studio/session/RenderWorkFolder.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/exportjob/RenderThreads.h"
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
// The same category name as in SessionDispatch.cpp, so one logging rule governs both.
Q_LOGGING_CATEGORY(lcExport, "app.glyphory.studio.mac.export")

constexpr const char* kMovie = "lesson.mp4";

// A report means success; the two strings count only when it is missing.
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

// The lesson is read from disk, as the session's save left it.
QFuture<SPVOutcome> exportOffThread(fs::path bundle, fs::path destination)
{
    // The worker owns its paths and touches no session state. Standard exceptions become an
    // outcome here, so the waiting coroutine has one result to look at instead of a second way to
    // fail.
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
// the render reached its end; on the render threads, at the main thread's niceness.
QFuture<RenderOutcome> renderOffThread(
    std::shared_ptr<SessionRenderRun> run, std::shared_ptr<LessonRendering> renderer)
{
    // The shared pointers keep the run, with its slot and stop source, and the renderer alive
    // until the worker ends, even if the session goes first.
    return QtConcurrent::run(&renderThreads(), [run = std::move(run), renderer = std::move(renderer)] {
        RenderOutcome outcome;
        try {
            // Checked inside the try, so a missing renderer ends like any other failed render,
            // with its reason in the log.
            if (!renderer)
                throw Error("This build cannot render videos.");
            RenderWorkFolder work(run->folder);
            // A copy, because the main thread still reads run->request; only the worker's copy
            // gets the output folder.
            LessonRenderRequest request = run->request;
            request.outDir = work.path();
            RenderProgressSlot& slot = run->slot;
            const LessonRenderResult result = renderer->render(
                request, [&slot](double fraction) { slot.put(fraction); }, run->stop.get_token());
            // Thrown before place(), so a stopped render takes the failure path and puts no movie
            // in the render folder.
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
    // stem() drops only the last extension: "Unit 1.2.lesson" gives "Unit 1.2-spv-export". Bundles
    // with the same stem in different folders share one destination.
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
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(duration > 0))
        return 0;
    // The cap comes before the multiplication, which keeps the cast in range even for an infinite
    // duration. A partial frame counts as one: 10.01 s is 300.3, so 301.
    const double seconds = std::min(duration, LessonRenderer::maxDurationSeconds);
    return static_cast<std::int64_t>(std::ceil(estimateFPS * seconds));
}

int SessionExports::progressDecile(double fraction)
{
    // Catches NaN as well as zero and negatives. Above that 0.37 gives 3, and 1.2 is held at 10.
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

bool SessionExporter::hasRenderableContent() const
{
    // An open bundle is required whatever else is there. Strokes are asked of the session,
    // narration and sources of its project, so strokes alone are enough.
    if (!m_session.bundle())
        return false;
    return !m_session.strokes().empty()
        || (m_session.project()
            && (!m_session.project()->audioSegments.empty() || !m_session.project()->sources.empty()));
}

void SessionExporter::exportSPV()
{
    // These refusals are silent; only the storage move below tells the person why nothing starts.
    if (!m_session.bundle() || m_session.isRecording() || m_session.isStopping()
        || m_session.isSPVExporting())
        return;
    if (m_storage.isMoving()) {
        m_session.setLastError(std::string(MacStorage::movingText));
        return;
    }
    // A copy, so the export stays with this lesson even if the session opens another while it
    // waits.
    const ProjectBundle opened = *m_session.bundle();
    const fs::path destination = spvDestination(MacStoragePaths::exportsFolder(m_defaults), opened);
    m_session.setExportStatus(std::string(exportingText));
    // Set before the job starts, since this flag is what refuses a second export.
    m_session.setSPVExporting(true);
    runSPVExport(opened, destination);
}

QCoro::Task<void> SessionExporter::runSPVExport(ProjectBundle opened, fs::path destination)
{
    // The session can go during any wait, so this pointer is tested after each co_await before a
    // member is used again.
    const QPointer<SessionController> self(&m_session);
    // The save checks the lessons drive and the project file; its failure is already worded.
    QFuture<bool> saving = m_session.saveProject();
    const bool saved = co_await saving;
    if (!self)
        co_return;
    std::optional<SPVOutcome> failed;
    if (!saved) {
        SPVOutcome outcome;
        outcome.reason
            = m_session.lastError().value_or(std::string(SessionController::projectFileUnavailableText));
        // The message stays empty here: after a failed save only the log gets a reason from this
        // outcome.
        failed = outcome;
    } else {
        try {
            // Both ends are checked, the drive the lesson is read from and the one the export is
            // written to. A throw becomes a failed outcome, so the worker is not started.
            MacStoragePaths::requireDriveConnected(opened.url(), "Lesson", m_defaults, m_mounts);
            MacStoragePaths::requireDriveConnected(destination, "Export", m_defaults, m_mounts);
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
    // Success and failure both pass here while the session lives, so the flag cannot stay set and
    // block later exports.
    m_session.setSPVExporting(false);
    if (!outcome.report) {
        qCCritical(lcExport, "SPV export failed reason=%s", outcome.reason.c_str());
        m_session.setExportStatus(std::nullopt);
        // A failed save keeps its own sentence in lastError.
        if (saved)
            m_session.setLastError(std::string(exportFailedPrefix) + outcome.message);
        co_return;
    }
    m_session.setExportStatus(exportedText(outcome.report->strokes, outcome.report->durationS, destination));
    if (m_parts.revealer)
        m_parts.revealer->reveal(destination.string());
}

void SessionExporter::renderVideo()
{
    // A set progress value marks a running render, so a second request is refused until it is
    // cleared.
    if (!m_session.bundle() || !hasRenderableContent() || m_session.isRecording() || m_session.isStopping()
        || m_session.renderProgress())
        return;
    if (m_storage.isMoving()) {
        m_session.setLastError(std::string(MacStorage::movingText));
        return;
    }
    // What the render needs is fixed in the run now; changing the export options or the lesson
    // later does not alter it.
    auto run = std::make_shared<SessionRenderRun>();
    run->bundle = *m_session.bundle();
    run->folder = renderFolder(MacStoragePaths::exportsFolder(m_defaults), run->bundle);
    run->activityID = renderActivityID(run->bundle);
    const double duration = m_session.project() ? m_session.project()->duration : 0;
    // NaN, infinite and negative durations become 0, which the estimate below turns into 0 frames.
    run->duration = std::isfinite(duration) && duration > 0 ? duration : 0;
    run->request.bundle = run->bundle.url();
    run->request.outputHeight = m_session.exportOutputHeight();
    run->request.fast = m_session.exportFast();
    run->request.removePenTaps = m_session.exportRemovePenTaps();
    run->request.sharpen = false;

    m_session.setRenderStatus(std::string(renderingText));
    // Must precede the pump, whose loop ends as soon as there is no progress value.
    m_session.setRenderProgress(0.0);
    run->startedAt = m_timers.now();
    // Otherwise a decile left at 10 by the last render would silence this one's progress log.
    if (m_session.renderLoggedDecile() != 0)
        m_session.setRenderLoggedDecile(0);
    if (ExportActivityCenter* activity = m_parts.activity) {
        activity->begin(run->activityID, ExportActivity::Source::mac,
            m_session.project() ? std::optional<Uuid>(m_session.project()->id) : std::nullopt,
            run->bundle.url().string(), renderTitle(m_session.project()));
        activity->setRenderEstimate(
            run->activityID, estimatedFrames(run->duration), run->request.outputHeight, false, run->duration);
        activity->markRendering(run->activityID, std::nullopt, 0);
    }
    qCInfo(lcExport, "Mac render start height=%ld orientation=%s fast=%s", long(run->request.outputHeight),
        "landscape", run->request.fast ? "true" : "false");
    // Held before the coroutines start, so the session's end can stop the render from its first
    // moment and endRender finds the run to let go.
    m_render.run = run;
    pumpRenderProgress(run);
    runRender(run);
}

// Looks at the slot every quarter of a second; reports that come in between replace one another,
// so only the latest is shown.
QCoro::Task<void> SessionExporter::pumpRenderProgress(std::shared_ptr<SessionRenderRun> run)
{
    const QPointer<SessionController> self(&m_session);
    const Clock& timers = m_timers;
    // `self` comes first because the other tests need the session. `finished` belongs to this run:
    // if a new render starts while this pump sleeps, progress is set again, but the old pump still
    // ends.
    while (self && !run->finished && m_session.renderProgress()) {
        if (const std::optional<double> fraction = run->slot.take()) {
            // Times the main thread's own work on the system clock, whatever clock drives the
            // pump.
            const double noted = Clock::system().uptime();
            m_session.setRenderProgress(std::clamp(*fraction, 0.0, 1.0));
            if (ExportActivityCenter* activity = m_parts.activity)
                activity->markRendering(run->activityID, std::nullopt, *fraction);
            const int decile = progressDecile(*fraction);
            // Logs rising tenths only: after 0.12 a fraction of 0.34 logs 30%, and 20% is skipped.
            if (m_session.renderLoggedDecile() < decile) {
                qCInfo(lcExport, "Mac render progress=%ld%%", long(decile) * 10);
                m_session.setRenderLoggedDecile(decile);
            }
            logSlowMainWork("session render snapshot", noted, Clock::system());
        }
        QCoro::Task<void> sleeping = timers.sleep(pumpSeconds);
        co_await std::move(sleeping);
    }
}

// Save, drive checks, render, then report. Each failure goes through endRender, except when the
// session is gone and there is nobody left to tell.
QCoro::Task<void> SessionExporter::runRender(std::shared_ptr<SessionRenderRun> run)
{
    const QPointer<SessionController> self(&m_session);
    QFuture<bool> saving = m_session.saveProject();
    const bool saved = co_await saving;
    if (!self)
        co_return;
    if (!saved) {
        // The save's own sentence stays in lastError and names the row's failure.
        const std::string text = m_session.lastError().value_or(std::string(renderFailedText));
        qCCritical(lcExport, "Mac render failed reason=%s", text.c_str());
        endRender(*run, text);
        co_return;
    }
    try {
        // Checked after the save and just before the worker starts. The log gets the precise
        // reason, the person the usual sentence.
        MacStoragePaths::requireDriveConnected(run->bundle.url(), "Lesson", m_defaults, m_mounts);
        MacStoragePaths::requireDriveConnected(run->folder, "Export", m_defaults, m_mounts);
    } catch (const std::exception& e) {
        qCCritical(lcExport, "Mac render failed reason=%s", e.what());
        endRender(*run, std::string(renderFailedText));
        co_return;
    }
    QFuture<RenderOutcome> rendering = renderOffThread(run, m_parts.renderer);
    const RenderOutcome outcome = co_await rendering;
    if (!self)
        co_return;
    if (outcome.reason) {
        qCCritical(lcExport, "Mac render failed reason=%s", outcome.reason->c_str());
        endRender(*run, outcome.message);
        co_return;
    }
    const double elapsed = m_timers.now() - run->startedAt;
    // The time counts from renderVideo, so it includes the save. The floor of 0.001 s avoids
    // dividing by zero; 900 frames in 30 s log 30 fps.
    qCInfo(lcExport, "Mac render done seconds=%f fps=%f", elapsed,
        double(outcome.frames) / std::max(elapsed, 0.001));
    const double noted = Clock::system().uptime();
    // No wait follows, so the pump wakes to a finished run and cannot write progress over the
    // result.
    run->finished = true;
    m_session.setRenderProgress(std::nullopt);
    m_session.setRenderStatus(
        "Rendered " + std::to_string(outcome.frames) + " frames -> " + run->folder.string());
    const std::string video = (run->folder / kMovie).string();
    if (ExportActivityCenter* activity = m_parts.activity)
        activity->markDone(run->activityID, video, run->request.outputHeight, run->duration);
    if (m_parts.revealer)
        m_parts.revealer->reveal(video);
    logSlowMainWork("session render complete", noted, Clock::system());
    // Clearing the progress allows a new render, so m_render may already hold a newer run;
    // dropping that one would lose its stop.
    if (m_render.run == run)
        m_render.run.reset();
}

// The common end of a failed render: stops the pump, clears progress and status, and gives the
// same text to lastError and the activity row.
void SessionExporter::endRender(SessionRenderRun& run, const std::string& text)
{
    run.finished = true;
    m_session.setRenderProgress(std::nullopt);
    m_session.setRenderStatus(std::nullopt);
    m_session.setLastError(text);
    if (ExportActivityCenter* activity = m_parts.activity)
        activity->markFailed(run.activityID, text);
    // Lets go only of this run, not a newer one. The caller's shared pointer keeps `run` valid
    // after the reset.
    if (m_render.run.get() == &run)
        m_render.run.reset();
}

} // namespace glyphory
