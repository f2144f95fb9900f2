/*
 * Exports lessons one at a time and keeps a state per lesson. exportLesson appends to m_pending;
 * runNext moves the front entry into m_run and starts a worker; finishRun records the outcome and
 * calls runNext again. The worker does not touch the queue's members: it gets copies, a shared
 * control for pausing and cancelling, and an atomic cell that a timer empties to publish progress.
 * Each step is also reported to the activity centre, whose rows call back to cancel, pause or
 * resume. The members have no lock, so the methods belong on the queue's own thread.
 */
#include "core/library/MacExportQueue.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/lesson/LookChange.h"
#include "core/lesson/ProjectBundle.h"
#include "core/library/MacLessonLibrary.h"
#include "core/storage/MacStorage.h"
#include "core/storage/MacStoragePaths.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QLoggingCategory>
#include <QtConcurrent>

#include <chrono>
#include <cmath>

namespace glyphory {
namespace fs = std::filesystem;

Q_DECLARE_LOGGING_CATEGORY(lcLibrary)

namespace {

// Outside the range of fractions, which start at 0, so it cannot be taken for real progress.
constexpr double kNoValue = -1; // the progress cell is empty

// The look the options name, and the sharpening always.
LookChange lookChange(const MacExportOptions& o)
{
    // The separate sharpen option overrides whatever the look itself says about sharpening.
    LookChange c = o.look;
    c.exportSharpen = o.sharpen;
    return c;
}

} // namespace

// The state of the one export under way. Control and cell are shared pointers because the worker
// holds them too and can outlive this object when the queue is destroyed.
struct MacExportQueue::Run {
    fs::path url;
    MacExportOptions options;
    std::shared_ptr<MacExportControl> control;
    std::shared_ptr<std::atomic<double>> cell = std::make_shared<std::atomic<double>>(kNoValue);
    std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
    int height = 1080;
    double duration = 0;
};

MacExportQueue::MacExportQueue(MacLessonLibrary& library, ExportActivityCenter& activity,
    std::shared_ptr<LessonRendering> renderer, Options options)
    : m_library(library)
    , m_activity(activity)
    , m_renderer(std::move(renderer))
    , m_options(std::move(options))
{
    // Filling in defaults here lets the later calls go without a test for an empty function.
    if (!m_options.exportsFolder)
        m_options.exportsFolder = [] { return MacStoragePaths::exportsFolder(); };
    if (!m_options.isMoving)
        m_options.isMoving = [] { return MacStorage::shared().isMoving(); };
    m_pump.setInterval(m_options.pumpInterval);
    connect(&m_pump, &QTimer::timeout, this, &MacExportQueue::publishProgress);
}

// Clearing the shared flag turns the callbacks held by the activity centre into no-ops. The worker
// is asked to stop but not waited for, which is why it must not refer to the queue.
MacExportQueue::~MacExportQueue()
{
    *m_alive = false;
    if (m_run)
        m_run->control->cancel();
}

std::string MacExportQueue::activityID(const fs::path& url)
{
    // The path is standardized first, so that different spellings of one path give the same
    // activity.
    return "mac:" + standardizedPath(url).string();
}

std::vector<fs::path> MacExportQueue::pending() const
{
    std::vector<fs::path> urls;
    for (const auto& [url, options] : m_pending)
        urls.push_back(url);
    return urls;
}

std::optional<std::string> MacExportQueue::titleFor(const fs::path& url) const
{
    const auto* lesson = m_library.lesson(url);
    if (!lesson)
        return std::nullopt;
    return lesson->customTitle ? *lesson->customTitle : lessonDateText(lesson->createdAt);
}

void MacExportQueue::setJob(const fs::path& url, MacExportJobState state)
{
    // An unchanged state emits nothing, which keeps repeated progress values from waking the
    // listeners.
    const auto it = m_jobs.find(url);
    if (it != m_jobs.end() && it->second == state)
        return;
    m_jobs[url] = std::move(state);
    Q_EMIT jobsChanged();
}

void MacExportQueue::exportLesson(const fs::path& url, const MacExportOptions& options)
{
    const auto id = activityID(url);
    const auto* lesson = m_library.lesson(url);
    const auto lessonID = lesson ? std::optional(lesson->id) : std::nullopt;
    if (m_options.isMoving()) {
        const std::string text
            = "Lessons are moving. Recording, sync and exports will resume when the move finishes.";
        setJob(url, { MacExportJobState::Failed { text } });
        m_activity.begin(id, ExportActivity::Source::mac, lessonID, url.string(), titleFor(url));
        m_activity.markFailed(id, text);
        return;
    }
    // A second request for a queued or running lesson is dropped together with its options; a
    // finished or failed one may be exported again.
    if (const auto it = m_jobs.find(url); it != m_jobs.end() && it->second.isUnfinished())
        return;
    // Too short to export: say so instead of doing nothing.
    if (lesson && lesson->duration < 0.5) {
        // A lesson of 0.4 s ends here, one of 0.5 s goes on. A lesson the library does not know
        // has no length to test and is queued.
        const std::string text = "This lesson is too short to export.";
        setJob(url, { MacExportJobState::Failed { text } });
        m_activity.begin(id, ExportActivity::Source::mac, lessonID, url.string(), titleFor(url));
        m_activity.markFailed(id, text);
        return;
    }
    setJob(url, { MacExportJobState::Queued {} });
    m_pending.emplace_back(url, options);
    Q_EMIT pendingChanged();
    // Copied into the callbacks, which can outlive the queue: they read the flag before they touch
    // `this`.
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
    // With a run under way nothing is started here; finishRun takes the next entry when it ends.
    if (!m_run)
        runNext();
}

void MacExportQueue::pauseExport(const fs::path& url)
{
    const auto it = m_jobs.find(url);
    if (it == m_jobs.end() || !it->second.isUnfinished())
        return;
    std::shared_ptr<MacExportControl> control;
    if (m_run && m_run->url == url)
        control = m_run->control;
    else {
        // A queued job has no run yet, so its control is parked in m_paused until runNext hands it
        // over. A paused job keeps its place: when its turn comes it becomes the active run, its
        // worker waits, and the jobs behind it wait as well.
        auto& held = m_paused[url];
        if (!held)
            held = std::make_shared<MacExportControl>();
        control = held;
    }
    if (!control->pause())
        return;
    auto alive = m_alive;
    m_activity.markPaused(activityID(url), [this, alive, url] {
        if (*alive)
            resumeExport(url);
    });
}

// A control resumed while its job is still queued stays in m_paused, so a later pause finds the
// same one; starting or cancelling the job removes it.
void MacExportQueue::resumeExport(const fs::path& url)
{
    std::shared_ptr<MacExportControl> control;
    if (m_run && m_run->url == url)
        control = m_run->control;
    else if (const auto it = m_paused.find(url); it != m_paused.end())
        control = it->second;
    if (!control || !control->resume())
        return;
    m_activity.markResumed(activityID(url));
}

void MacExportQueue::cancelExport(const fs::path& url)
{
    const auto it = m_jobs.find(url);
    if (it == m_jobs.end() || !it->second.isUnfinished())
        return;
    const auto queued
        = std::find_if(m_pending.begin(), m_pending.end(), [&](const auto& e) { return e.first == url; });
    // The job never started, so no worker will report its end and it has to be closed here.
    if (queued != m_pending.end()) {
        m_pending.erase(queued);
        m_paused.erase(url);
        Q_EMIT pendingChanged();
        setJob(url, { MacExportJobState::Failed { "Cancelled" } });
        m_activity.markFailed(activityID(url), "Cancelled");
        return;
    }
    // Only a request: the job stays unfinished until the worker returns and finishRun marks it as
    // cancelled.
    if (m_run && m_run->url == url)
        m_run->control->cancel();
}

void MacExportQueue::forget(const fs::path& url)
{
    // erase returns the number removed, so an unknown lesson emits no signal.
    if (m_jobs.erase(url))
        Q_EMIT jobsChanged();
}

// Must be called with no run under way, since it replaces m_run: exportLesson checks this, and
// finishRun has moved the old run out.
void MacExportQueue::runNext()
{
    if (m_pending.empty())
        return;
    // Copies, not references, because the entry is erased right after.
    const fs::path url = m_pending.front().first;
    const MacExportOptions options = m_pending.front().second;
    m_pending.erase(m_pending.begin());
    Q_EMIT pendingChanged();

    m_run = std::make_unique<Run>();
    m_run->url = url;
    m_run->options = options;
    const auto held = m_paused.find(url);
    m_run->control = held != m_paused.end() ? held->second : std::make_shared<MacExportControl>();
    if (held != m_paused.end())
        m_paused.erase(held);
    m_run->height = supportedOutputHeight(options.outputHeight);
    const auto* lesson = m_library.lesson(url);
    m_run->duration = lesson ? lesson->duration : 0;
    m_active = url;
    Q_EMIT activeExportURLChanged();

    const auto id = activityID(url);
    // Asked again because a move may have begun while the job was queued. finishRun goes on to the
    // next entry, so the jobs behind it fail one after another for as long as the move lasts.
    if (m_options.isMoving()) {
        finishRun(std::nullopt,
            "Lessons are moving. Recording, sync and exports will resume when the move finishes.");
        return;
    }
    setJob(url, { MacExportJobState::Running { 0, std::nullopt } });
    // Counted at 30 frames per second and rounded up: 10.05 s is 301.5, so 302 frames. An unknown
    // lesson has a duration of 0 and gives 0.
    const auto frames = static_cast<std::int64_t>(std::ceil(m_run->duration * 30));
    auto& estimates = m_activity.estimates();
    if (const auto e = estimates.find(id); e != estimates.end())
        e->second.setOutput(frames, m_run->height, false, m_run->duration);
    else
        estimates.emplace(id,
            ExportProgressEstimate(frames, m_run->height, true, 0, false, m_run->duration,
                std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
                m_activity.calibration()));
    // A job paused while it was queued keeps its paused mark in the activity centre.
    if (!m_run->control->isPaused())
        m_activity.markRendering(id, url.string(), 0);
    m_pump.start();

    // Local copies for the worker's [=] capture. Naming a member in that lambda would capture
    // `this`, which may be gone while the worker runs.
    auto renderer = m_renderer;
    auto control = m_run->control;
    auto cell = m_run->cell;
    const auto exports = m_options.exportsFolder();
    const auto scratchpad = m_options.scratchpad;
    const int height = m_run->height;
    auto* watcher = new QFutureWatcher<std::pair<std::optional<fs::path>, std::optional<std::string>>>(this);
    // Connected before setFuture, so that even a worker that ends at once is noticed. With `this`
    // as context the slot runs on the queue's thread, where finishRun may change members.
    // deleteLater waits for the event loop, so result() is still valid.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const auto [movie, failure] = watcher->result();
        finishRun(movie, failure);
    });
    watcher->setFuture(
        QtConcurrent::run([=]() -> std::pair<std::optional<fs::path>, std::optional<std::string>> {
            fs::path movie;
            try {
                // The wait comes before the drive check and the loading, since both could be out
                // of date after a long pause.
                control->waitWhilePaused();
                MacStoragePaths::requireDriveConnected(url, "Lesson");
                const auto bundle = ProjectBundle(url);
                const auto project = bundle.loadProject();
                // The look goes into the bundle before rendering starts. The project loaded above
                // is used only for its id, so it need not be loaded again.
                lookChange(options).writeTo(bundle);
                const auto folder = exports / project.id.toString();
                MacStoragePaths::requireDriveConnected(exports, "Export");
                MacExportRequest request { url, folder, height, options.fast, options.removePenTaps,
                    options.sharpen };
                movie = runMacExport(request, *renderer, *control, [cell](double f) { cell->store(f); });
            } catch (const std::exception& e) {
                return { std::nullopt, std::string(e.what()) };
            }
            // The video the user asked for exists: a failed scratchpad copy must not fail the job.
            if (scratchpad) {
                try {
                    scratchpad(url, movie);
                } catch (const std::exception& e) {
                    qCWarning(lcLibrary, "Scratchpad copy failed reason=%s", e.what());
                }
            }
            return { movie, std::nullopt };
        }));
}

void MacExportQueue::publishProgress()
{
    if (!m_run || m_run->control->isPaused())
        return;
    // Takes the value and empties the cell in one atomic step, so a tick without new progress
    // publishes nothing and a value stored meanwhile is not lost.
    const double f = m_run->cell->exchange(kNoValue);
    if (f == kNoValue)
        return;
    const double elapsed
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_run->startedAt).count();
    const double fraction = std::clamp(f, 0.0, 1.0);
    std::optional<double> eta;
    // The remaining time follows from the pace so far: 0.25 done after 30 s gives 0.75 * 30 / 0.25
    // = 90 s. Below 0.03 there is no estimate, because dividing by so small a fraction makes it
    // swing widely.
    if (f >= 0.03)
        eta = (1 - f) * elapsed / f;
    setJob(m_run->url, { MacExportJobState::Running { fraction, eta } });
    m_activity.markRendering(activityID(m_run->url), m_run->url.string(), f);
}

void MacExportQueue::finishRun(std::optional<fs::path> movie, std::optional<std::string> failure)
{
    m_pump.stop();
    // Moved out so that m_run is empty when runNext fills it, while this run's values stay usable
    // to the end.
    auto run = std::move(m_run);
    const auto id = activityID(run->url);
    // A movie decides the outcome: a cancel that comes too late to stop it still ends as finished.
    if (movie) {
        setJob(run->url, { MacExportJobState::Finished { *movie } });
        m_activity.markDone(id, movie->string(), run->height, run->duration);
        m_library.markExported(run->url);
        if (m_options.reveal)
            m_options.reveal(*movie);
        else {
            if (const auto row = m_activity.activity(id))
                m_activity.revealInFinder(*row);
        }
    } else {
        // The control is asked first, so that a cancelled run reads "Cancelled" whatever message
        // the worker's exception carried.
        const std::string text
            = run->control->isCancelled() ? std::string("Cancelled") : failure.value_or("Export failed.");
        setJob(run->url, { MacExportJobState::Failed { text } });
        m_activity.markFailed(id, text);
    }
    m_active.reset();
    Q_EMIT activeExportURLChanged();
    runNext();
}

void forgetExportsOfTrashedLessons(MacLessonLibrary& library, MacExportQueue& queue)
{
    // The handler set before is moved into the new one and called first, so callers can be
    // chained. QPointer becomes null when the queue is destroyed, so the library may outlive it.
    library.onLessonTrashed = [before = std::move(library.onLessonTrashed), queue = QPointer(&queue)](
                                  const fs::path& url) {
        if (before)
            before(url);
        if (queue)
            queue->forget(url);
    };
}

} // namespace glyphory
