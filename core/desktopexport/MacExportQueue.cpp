/*
 * Keeps the state of each lesson's export in step in two places, the job map and the activity
 * list, while requests wait, render and are placed. exportLesson appends a request, runNext moves
 * the front one into m_run, run awaits renderAndPlace, and finishRun settles the outcome and calls
 * runNext again. Pause, resume and cancel find the request by its path, whether it waits or runs.
 * Coroutines and callbacks can wake after the queue is destroyed, so they hold m_alive and test it
 * before they touch members.
 */
#include "core/desktopexport/MacExportQueue.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/exportjob/OffMainThread.h"
#include "core/exportjob/SegmentedRenderJob.h"
#include "core/lesson/LookChange.h"
#include "core/lesson/ProjectBundle.h"
#include "core/library/MacLessonLibrary.h"
#include "core/storage/MacStoragePaths.h"
#include "core/support/AtomicFile.h"
#include "core/support/Defaults.h"
#include "core/support/Uuid.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace glyphory {
namespace fs = std::filesystem;
using exportservice::failureOffMainThread;
using exportservice::offMainThread;

Q_DECLARE_LOGGING_CATEGORY(lcLibrary)

namespace {

const char* const kMoving
    = "Lessons are moving. Recording, sync and exports will resume when the move finishes.";

// The look the options name, and the sharpening always.
LookChange lookChange(const MacExportOptions& o)
{
    LookChange c = o.look;
    c.exportSharpen = o.sharpen;
    return c;
}

} // namespace

MacExportQueue::MacExportQueue(MacLessonLibrary& library, ExportActivityCenter& activity,
    std::shared_ptr<LessonRendering> renderer, Environment environment, Options options)
    : m_library(library)
    , m_activity(activity)
    , m_renderer(std::move(renderer))
    , m_environment(std::move(environment))
    , m_options(std::move(options))
{
    // Without a folder function, the default looks the setting up at each call, and renderAndPlace
    // calls it once per run, so a changed setting applies from the next run on.
    if (!m_options.exportsFolder)
        m_options.exportsFolder
            = [defaults = &m_environment.defaults] { return MacStoragePaths::exportsFolder(*defaults); };
}

// The flag is cleared first, so that a coroutine or callback waking later leaves the members
// alone. The running job is then cancelled, which makes its render stop early.
MacExportQueue::~MacExportQueue()
{
    *m_alive = false;
    if (m_run)
        m_run->job->cancel();
}

// The id uses the standardized path, whereas m_jobs, m_pending and m_run compare paths as given,
// so callers should pass one spelling of a lesson's path throughout.
std::string MacExportQueue::activityID(const fs::path& url)
{
    return "mac:" + standardizedPath(url).string();
}

std::vector<fs::path> MacExportQueue::pending() const
{
    std::vector<fs::path> urls;
    for (const auto& request : m_pending)
        urls.push_back(request.url);
    return urls;
}

// A custom title wins over the creation date. A path the library does not know gives none, and the
// row begins without a title.
std::optional<std::string> MacExportQueue::titleFor(const fs::path& url) const
{
    const auto* lesson = m_library.lesson(url);
    if (!lesson)
        return std::nullopt;
    return lesson->customTitle ? *lesson->customTitle : lessonDateText(lesson->createdAt);
}

// States are written here, and an equal one returns without a signal, so repeated progress with
// the same fraction and estimate does not wake listeners.
void MacExportQueue::setJob(const fs::path& url, MacExportJobState state)
{
    const auto it = m_jobs.find(url);
    if (it != m_jobs.end() && it->second == state)
        return;
    m_jobs[url] = std::move(state);
    Q_EMIT jobsChanged();
}

// runNext moves a request out of m_pending when it starts, so the running one is looked at first
// and then the waiting ones. Null when the path is in neither.
std::shared_ptr<SegmentedRenderJob> MacExportQueue::jobOf(const fs::path& url) const
{
    if (m_run && m_run->url == url)
        return m_run->job;
    const auto queued
        = std::find_if(m_pending.begin(), m_pending.end(), [&](const Request& r) { return r.url == url; });
    return queued != m_pending.end() ? queued->job : nullptr;
}

void MacExportQueue::exportLesson(const fs::path& url, const MacExportOptions& options)
{
    const auto id = activityID(url);
    const auto* lesson = m_library.lesson(url);
    const auto lessonID = lesson ? std::optional(lesson->id) : std::nullopt;
    // While lessons move nothing is queued: the job fails at once, and the row is begun just so
    // that it can show the reason.
    if (m_environment.isMoving()) {
        setJob(url, { MacExportJobState::Failed { kMoving } });
        m_activity.begin(id, ExportActivity::Source::mac, lessonID, url.string(), titleFor(url));
        m_activity.markFailed(id, kMoving);
        return;
    }
    // A repeat request for a queued or running job is dropped together with its options; a
    // finished or failed job may be exported again.
    if (const auto it = m_jobs.find(url); it != m_jobs.end() && it->second.isUnfinished())
        return;
    // Too short for a video: nothing to do, and nothing to report.
    if (lesson && lesson->duration < 0.5)
        return;
    setJob(url, { MacExportJobState::Queued {} });
    m_pending.push_back(
        { url, options, std::make_shared<SegmentedRenderJob>(m_renderer, m_environment.clock) });
    Q_EMIT pendingChanged();
    auto alive = m_alive;
    m_activity.begin(
        id, ExportActivity::Source::mac, lessonID, url.string(), titleFor(url),
        [this, alive, url] {
            if (*alive)
                cancelExport(url);
        },
        [this, alive, url] {
            if (*alive)
                pauseExport(url);
        });
    // The row must have begun before this call, because a run starts at once and may already
    // settle the row before runNext returns. With a run in progress, finishRun gets to the request
    // in its turn.
    if (!m_run)
        runNext();
}

// The row is marked paused only once the job has accepted the pause. The entry in m_jobs is left
// as it is, so a paused export still counts as unfinished.
void MacExportQueue::pauseExport(const fs::path& url)
{
    const auto it = m_jobs.find(url);
    if (it == m_jobs.end() || !it->second.isUnfinished())
        return;
    const auto job = jobOf(url);
    if (!job || !job->pause())
        return;
    auto alive = m_alive;
    m_activity.markPaused(activityID(url), [this, alive, url] {
        if (*alive)
            resumeExport(url);
    });
}

void MacExportQueue::resumeExport(const fs::path& url)
{
    const auto job = jobOf(url);
    if (!job || !job->resume())
        return;
    m_activity.markResumed(activityID(url));
}

void MacExportQueue::cancelExport(const fs::path& url)
{
    const auto it = m_jobs.find(url);
    if (it == m_jobs.end() || !it->second.isUnfinished())
        return;
    // A waiting request has no run that would report its end, so it is removed and settled here.
    const auto queued
        = std::find_if(m_pending.begin(), m_pending.end(), [&](const Request& r) { return r.url == url; });
    if (queued != m_pending.end()) {
        m_pending.erase(queued);
        Q_EMIT pendingChanged();
        setJob(url, { MacExportJobState::Failed { "Cancelled" } });
        m_activity.markFailed(activityID(url), "Cancelled");
        return;
    }
    // A running job is only asked to stop. Its coroutine then ends with an exception, and
    // finishRun sets the state and the row.
    if (m_run && m_run->url == url)
        m_run->job->cancel();
}

void MacExportQueue::forget(const fs::path& url)
{
    if (m_jobs.erase(url))
        Q_EMIT jobsChanged();
}

// m_run must be empty on entry: exportLesson tests it, and finishRun resets it before calling.
void MacExportQueue::runNext()
{
    if (m_pending.empty())
        return;
    m_run = std::move(m_pending.front());
    m_pending.erase(m_pending.begin());
    Q_EMIT pendingChanged();
    // The height is settled once per run, so that timing, render, file name and finished row
    // agree; a request for 1000 runs at 1080.
    m_runHeight = supportedOutputHeight(m_run->options.outputHeight);
    m_active = m_run->url;
    Q_EMIT activeExportURLChanged();
    // Not awaited, so the call returns at the first wait. The coroutine has its own copy of the
    // request, which it needs because finishRun empties m_run.
    run(*m_run);
}

QCoro::Task<void> MacExportQueue::run(Request request)
{
    // The frame shares ownership of the flag, so it can still be read when the queue is gone.
    const auto alive = m_alive;
    const auto job = request.job;
    std::optional<fs::path> movie;
    std::optional<std::string> failure;
    try {
        // A request paused while queued stays queued here until resumed.
        QCoro::Task<void> held = job->checkpoint();
        co_await std::move(held);
        if (!*alive)
            co_return;
        QCoro::Task<fs::path> exporting = renderAndPlace(request);
        movie = co_await std::move(exporting);
        if (!*alive)
            co_return;
        // The video the user asked for exists: a failed scratchpad copy must not fail the job.
        if (const auto scratchpad = m_options.scratchpad) {
            // The function and both paths are captured by value, so the pool thread needs nothing
            // from the queue while it copies.
            QCoro::Task<std::optional<std::string>> copying = failureOffMainThread(
                [scratchpad, url = request.url, placed = *movie] { scratchpad(url, placed); });
            if (const auto failed = co_await std::move(copying))
                qCWarning(lcLibrary, "Scratchpad copy failed reason=%s", failed->c_str());
        }
        // A cancel that came after the movie was placed takes effect here: the job ends as
        // cancelled, and the placed file stays.
        QCoro::Task<void> last = job->checkpoint();
        co_await std::move(last);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!*alive)
        co_return;
    // finishRun takes a movie to mean success, so a failure after placing must clear it.
    if (failure)
        movie.reset();
    finishRun(movie, failure);
}

// Reads the project id that names the export folder, writes the look, measures, renders into a
// hidden work folder and renames the result into place. The pool steps capture copies or pointers
// to the environment's objects, never the queue itself.
QCoro::Task<fs::path> MacExportQueue::renderAndPlace(const Request& request)
{
    const auto alive = m_alive;
    const auto job = request.job;
    const fs::path url = request.url;
    const MacExportOptions options = request.options;
    const int height = m_runHeight;
    const auto id = activityID(url);
    // Tested again here, since lessons may have begun to move while the request waited.
    if (m_environment.isMoving())
        throw LibraryError(kMoving);
    const Defaults* defaults = &m_environment.defaults;
    const MountTable* table = &m_environment.mounts;
    QCoro::Task<Uuid> reading = offMainThread([url, defaults, table] {
        MacStoragePaths::requireDriveConnected(url, "Lesson", *defaults, *table);
        return ProjectBundle(url).loadProject().id;
    });
    const Uuid projectID = co_await std::move(reading);
    if (!*alive)
        throw LibraryError("Cancelled");

    const fs::path exports = m_options.exportsFolder();
    const fs::path folder = exports / projectID.toString();
    // The random part keeps this run apart from any other work folder. Lying inside the export
    // folder, it lets the joined movie be moved out by a rename.
    const fs::path work = folder / (".mac-render-" + Uuid::random().toString());
    setJob(url, { MacExportJobState::Running { 0, std::nullopt } });
    // A pause may have arrived while the project was being read, and the row should then not be
    // marked as rendering.
    if (!job->isPaused())
        m_activity.markRendering(id, url.string(), 0);
    // C++ does not allow co_await inside a catch handler, so the exception is kept here, the work
    // folder is removed, and only then is it rethrown.
    std::exception_ptr failure;
    fs::path target;
    try {
        QCoro::Task<void> held = job->checkpoint();
        co_await std::move(held);
        QCoro::Task<void> preparing = offMainThread([url, options, exports, folder, defaults, table] {
            // The look goes into the bundle before measuring, because the renderer takes its
            // timing from the lesson's own look.
            lookChange(options).writeTo(ProjectBundle(url));
            MacStoragePaths::requireDriveConnected(exports, "Export", *defaults, *table);
            fs::create_directories(folder);
        });
        co_await std::move(preparing);
        QCoro::Task<LessonTiming> measuring = job->measure(url, height);
        const LessonTiming timing = co_await std::move(measuring);
        if (!*alive)
            throw LibraryError("Cancelled");
        // The cast keeps the division in floating point: 45 frames at 30 fps give 1.5 seconds, not
        // 1.
        m_activity.setRenderEstimate(id, timing.frames, height, false, double(timing.frames) / timing.fps);
        const SegmentedRenderRequest render { url, work, height, options.fast, options.removePenTaps,
            options.sharpen };
        QCoro::Task<fs::path> rendering = job->render(render, timing, [this, alive, url](double f) {
            if (*alive)
                publishProgress(url, f);
        });
        const fs::path joined = co_await std::move(rendering);
        // The last point where a cancel leaves an earlier export untouched; once placing has
        // started, it runs to its end.
        QCoro::Task<void> beforePlacing = job->checkpoint();
        co_await std::move(beforePlacing);
        // The drive may have gone while the lesson rendered: say so rather than fail the move.
        // Into the export folder under a hidden name first, then over the export's name in one
        // rename, so a reader never sees half a movie and an earlier export stays until replaced.
        target = folder / ("mac-" + std::to_string(height) + "p.mp4");
        QCoro::Task<void> placing = offMainThread([joined, folder, target, exports, defaults, table] {
            MacStoragePaths::requireDriveConnected(exports, "Export", *defaults, *table);
            const fs::path temporary = folder / (".mac-export-" + Uuid::random().toString() + ".mp4");
            try {
                fs::rename(joined, temporary);
                fs::rename(temporary, target);
                fsyncFolder(folder);
            } catch (...) {
                // The error_code form keeps a failed removal from replacing the first exception.
                // If the first rename failed there is no temporary file, and remove accepts that.
                std::error_code ignored;
                fs::remove(temporary, ignored);
                throw;
            }
        });
        co_await std::move(placing);
    } catch (...) {
        failure = std::current_exception();
    }
    // No work folder after the run, and after a failure no partial file either; the lesson
    // export folder and earlier exports stay.
    QCoro::Task<void> removing = SegmentedRenderJob::removeWorkFolder(work);
    co_await std::move(removing);
    if (failure)
        std::rethrow_exception(failure);
    co_return target;
}

void MacExportQueue::publishProgress(const fs::path& url, double f)
{
    // Progress for a path that is not the current run's is dropped, so it cannot turn a settled
    // job back to running.
    if (!m_run || m_run->url != url)
        return;
    const auto id = activityID(url);
    const double fraction = std::clamp(f, 0.0, 1.0);
    // The row gets the new fraction before timeLeft is asked, so the estimate can take it into
    // account.
    m_activity.markRendering(id, url.string(), fraction);
    // Below 3 % the render is too young for a steady figure.
    std::optional<double> eta;
    if (fraction >= 0.03)
        eta = m_activity.timeLeft(id);
    setJob(url, { MacExportJobState::Running { fraction, eta } });
}

void MacExportQueue::finishRun(std::optional<fs::path> movie, const std::optional<std::string>& failure)
{
    // Taken out before the reset, as the path and the job are still needed below.
    auto run = std::move(*m_run);
    m_run.reset();
    const auto id = activityID(run.url);
    if (movie) {
        setJob(run.url, { MacExportJobState::Finished { *movie } });
        const auto* lesson = m_library.lesson(run.url);
        // m_runHeight is still this run's, because runNext comes last. The lesson may have left
        // the library during the render, and its duration is then given as 0.
        m_activity.markDone(id, movie->string(), m_runHeight, lesson ? lesson->duration : 0);
        m_library.markExported(run.url);
        if (m_options.reveal)
            m_options.reveal(*movie);
        else {
            if (const auto row = m_activity.activity(id))
                m_activity.revealInFinder(*row);
        }
    } else {
        // The job's own flag decides, so a cancelled export reads "Cancelled" whichever exception
        // ended it.
        const std::string text
            = run.job->isCancelled() ? std::string("Cancelled") : failure.value_or("Export failed.");
        setJob(run.url, { MacExportJobState::Failed { text } });
        m_activity.markFailed(id, text);
    }
    m_active.reset();
    Q_EMIT activeExportURLChanged();
    // Must stay last, since it sets m_run, m_active and m_runHeight for the next request. With
    // none waiting, the queue stays idle until exportLesson.
    runNext();
}

void forgetExportsOfTrashedLessons(MacLessonLibrary& library, MacExportQueue& queue)
{
    // The old handler is moved into the lambda before the assignment replaces it, so handlers
    // chain. QPointer turns null when the queue is destroyed, which the test below relies on.
    library.onLessonTrashed
        = [before = std::move(library.onLessonTrashed), queue = QPointer(&queue)](const fs::path& url) {
              if (before)
                  before(url);
              if (queue)
                  queue->forget(url);
          };
}

} // namespace glyphory
