/*
 * Turns reports about exports and lesson uploads into changes of activity rows. A typical report
 * looks up a copy of the row by id, returns early when the row's stage no longer accepts it, edits
 * the copy and hands it to the row store, which does the stage bookkeeping. Progress within an
 * unchanged stage is queued with the timers instead. An upload and an export may share one id: the
 * export then waits on the upload's row, and the exportRequested flag decides whether a finished
 * upload ends that row or queues it.
 */
#include "core/activity/ExportActivityReports.h"
#include "core/activity/ExportActivityTimers.h"
#include "core/activity/ExportCalibration.h"
#include "core/activity/ExportNotifications.h"
#include "core/support/Clock.h"

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {
using Kind = ExportActivityRows::HandlerKind;

// Compared by value later: markRendering and updateLessonReceive treat a row whose title still
// equals this text as unnamed and put a real title in its place.
const std::string kPlaceholderTitle = "Lesson from iPad";

// The finite test comes first because std::clamp lets NaN through. NaN and both infinities become
// 0, while 1.7 becomes 1 and -0.2 becomes 0.
double clampFraction(double f)
{
    return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
}

template<class S> bool is(const ExportActivity& a)
{
    return std::holds_alternative<S>(a.stage);
}
} // namespace

// Starts a run for the id, or joins the unfinished row that already has it. The handlers are
// stored in both cases, so a repeated call replaces the callbacks, and an empty one removes its
// entry.
void ExportActivityReports::begin(const std::string& id, ExportActivity::Source source,
    std::optional<Uuid> lessonID, std::optional<std::string> lessonURL, std::optional<std::string> title,
    Handler onCancel, Handler onPause)
{
    if (!m_parts.notifications.requested())
        m_parts.notifications.requestAuthorization();
    // Read before the move below, which leaves onCancel in an unspecified state.
    const bool cancellable = bool(onCancel);
    m_parts.rows.setHandler(Kind::cancel, id, std::move(onCancel));
    m_parts.rows.setHandler(Kind::pause, id, std::move(onPause));

    const std::optional<ExportActivity> previous = m_parts.rows.activity(id);
    if (previous && !previous->isFinished()) {
        // An export asked for during the lesson's own upload waits on the upload's row.
        if (is<ExportActivity::Receiving>(*previous)) {
            ExportActivity row = *previous;
            row.exportRequested = true;
            row.canCancel = cancellable;
            if (lessonURL)
                row.lessonURL = lessonURL;
            m_parts.rows.replace(row);
        }
        // A row still at work is not sent back to Queued by a second begin; only a missing or
        // finished row gets a fresh start.
        return;
    }
    // An estimate left from an earlier run would make timeLeft answer for work that is over. Until
    // a new one is stored, timeLeft returns none.
    m_parts.rows.estimates().erase(id);
    const double now = m_parts.clock.uptime();
    ExportActivity row;
    row.id = id;
    row.source = source;
    row.lessonID = lessonID;
    row.startedAt = row.updatedAt = row.stageStartedAt = now;
    // A rerun without a URL inherits the one on the finished row, so the link to the lesson
    // survives. The title below follows the same idea: the caller's, then the old row's, then the
    // library's, then the placeholder.
    row.lessonURL = lessonURL ? lessonURL : previous ? previous->lessonURL : std::nullopt;
    if (title)
        row.title = *title;
    else if (previous)
        row.title = previous->title;
    else if (const std::optional<std::string> t = lessonURL ? lessonTitle(*lessonURL) : std::nullopt)
        row.title = *t;
    else
        row.title = kPlaceholderTitle;
    row.stage = ExportActivity::Queued {};
    // Other unfinished rows count, uploads do not: with one row rendering, one paused and one
    // receiving under other ids, this gives 2.
    row.queueAhead = m_parts.rows.queueAheadCount(id);
    row.canCancel = cancellable;
    // Must be insert, not replace: replace ignores an id without a row, while insert also removes
    // the finished row of the same id.
    m_parts.rows.insert(std::move(row));
}

void ExportActivityReports::markWaitingForLesson(const std::string& id)
{
    const std::optional<ExportActivity> a = m_parts.rows.activity(id);
    if (!a || a->isFinished() || is<ExportActivity::Paused>(*a))
        return;
    ExportActivity row = *a;
    row.exportRequested = true;
    // No fraction is given, so the next upload report with a known total takes the full stage
    // update in updateLessonReceive instead of only queueing progress.
    m_parts.rows.update(std::move(row), ExportActivity::Receiving {});
}

// The first report moves the row into Rendering at once. Later ones only queue the fraction, and
// their lessonURL is not looked at. A paused row ignores the report, so a late one cannot undo the
// pause.
void ExportActivityReports::markRendering(
    const std::string& id, std::optional<std::string> lessonURL, double fraction)
{
    const std::optional<ExportActivity> a = m_parts.rows.activity(id);
    if (!a || a->isFinished() || is<ExportActivity::Paused>(*a))
        return;
    const double x = clampFraction(fraction);
    if (is<ExportActivity::Rendering>(*a)) {
        m_parts.timers.queueProgress(id, x);
        return;
    }
    ExportActivity row = *a;
    if (lessonURL)
        row.lessonURL = std::move(lessonURL);
    // Only the placeholder is replaced; a title given by the caller or by an earlier report stays.
    if (row.title == kPlaceholderTitle && row.lessonURL)
        if (const std::optional<std::string> t = lessonTitle(*row.lessonURL))
            row.title = *t;
    m_parts.rows.update(std::move(row), ExportActivity::Rendering { x });
}

// Works like markRendering: entering Sending is a stage change, and further fractions wait with
// the timers.
void ExportActivityReports::markSending(const std::string& id, double fraction)
{
    const std::optional<ExportActivity> a = m_parts.rows.activity(id);
    if (!a || a->isFinished() || is<ExportActivity::Paused>(*a))
        return;
    const double x = clampFraction(fraction);
    if (is<ExportActivity::Sending>(*a)) {
        m_parts.timers.queueProgress(id, x);
        return;
    }
    m_parts.rows.update(*a, ExportActivity::Sending { x });
}

// An estimate that began with the lesson's upload is kept and only told the real output, so the
// progress it has gathered is not lost. Otherwise a new one starts at the present uptime.
void ExportActivityReports::setRenderEstimate(const std::string& id, std::int64_t frames,
    std::int64_t outputHeight, bool receivesOutput, double duration)
{
    if (const auto e = m_parts.rows.estimates().find(id); e != m_parts.rows.estimates().end())
        e->second.setOutput(frames, outputHeight, receivesOutput, duration);
    else
        m_parts.rows.estimates().emplace(id,
            ExportProgressEstimate(frames, outputHeight, true, 0, receivesOutput, duration,
                m_parts.clock.uptime(), m_parts.calibration));
}

std::optional<double> ExportActivityReports::timeLeft(const std::string& id) const
{
    const auto e = m_parts.rows.estimates().find(id);
    if (e == m_parts.rows.estimates().end())
        return std::nullopt;
    return e->second.secondsLeft(m_parts.clock.uptime());
}

// Writes transfer figures without a stage change, so it ends in replace and leaves the update time
// and stage start alone. Paused rows accept it too. An absent framesPerSecond clears the old
// value.
void ExportActivityReports::updateTransfer(const std::string& id, std::optional<double> framesPerSecond,
    std::optional<std::int64_t> bytes, std::optional<std::int64_t> total)
{
    const std::optional<ExportActivity> a = m_parts.rows.activity(id);
    if (!a || a->isFinished())
        return;
    ExportActivity row = *a;
    row.framesPerSecond = framesPerSecond;
    if (bytes && total) {
        const auto estimate = m_parts.rows.estimates().find(id);
        // The estimate names its transfers the opposite way round: output being sent counts as its
        // receive stage, and an incoming lesson as its send stage. The divisor is at least 1, so a
        // total of 0 does not divide by zero.
        if (estimate != m_parts.rows.estimates().end())
            estimate->second.update(ExportProgressEstimate::Stage::receive,
                double(*bytes) / double(std::max<std::int64_t>(*total, 1)), *total, m_parts.clock.uptime());
        // The prefix keeps these byte counts apart from the "receive-" counts of an upload with
        // the same id, which would otherwise mix into one rate.
        const std::string key = "send-" + id;
        row.bytesLabel = m_parts.timers.recordReceiveBytes(key, *bytes, *total);
        row.transferBytes = *bytes;
        row.transferTotal = *total;
        row.transferRate = m_parts.timers.transferRate(key);
    } else if (is<ExportActivity::Rendering>(row)) {
        // While rendering without byte counts, a label from an earlier transfer would be out of
        // date. In other stages the last label stays.
        row.bytesLabel.reset();
    }
    m_parts.rows.replace(row);
}

void ExportActivityReports::markPaused(const std::string& id, Handler onResume)
{
    const std::optional<ExportActivity> a = m_parts.rows.activity(id);
    if (!a || a->isFinished() || is<ExportActivity::Paused>(*a))
        return;
    // Saved from the copy taken before the change: once update has run, the row's stage is Paused
    // and markResumed could not tell where to return.
    m_parts.rows.setStageBeforePause(id, a->stage);
    m_parts.rows.setHandler(Kind::resume, id, std::move(onResume));
    m_parts.rows.update(*a, ExportActivity::Paused { a->fraction() });
}

// Puts back the stage that markPaused saved. Without a saved stage the row stays paused, and the
// resume handler is kept.
void ExportActivityReports::markResumed(const std::string& id)
{
    const std::optional<ExportActivity> a = m_parts.rows.activity(id);
    if (!a || !is<ExportActivity::Paused>(*a))
        return;
    const auto saved = m_parts.rows.stagesBeforePause().find(id);
    if (saved == m_parts.rows.stagesBeforePause().end())
        return;
    // Copied out first, because clearing the entry on the next line invalidates the iterator.
    const Stage stage = saved->second;
    m_parts.rows.setStageBeforePause(id, std::nullopt);
    m_parts.rows.setHandler(Kind::resume, id, {});
    m_parts.rows.update(*a, stage);
}

// Ends the run once; a second report finds a finished row and returns, so the notification is not
// posted twice. The handlers go first, so that nothing can pause or cancel a finished export.
void ExportActivityReports::markDone(
    const std::string& id, const std::string& url, int height, double duration)
{
    const std::optional<ExportActivity> a = m_parts.rows.activity(id);
    if (!a || a->isFinished())
        return;
    m_parts.rows.setHandler(Kind::pause, id, {});
    m_parts.rows.setHandler(Kind::resume, id, {});
    m_parts.rows.setStageBeforePause(id, std::nullopt);
    m_parts.rows.setHandler(Kind::cancel, id, {});
    ExportActivity row = *a;
    // A height of 1080 gives "1080p"; 2160 and above give "4K".
    row.detail = (height < 2160 ? std::to_string(height) + "p" : std::string("4K")) + " · "
        + lessonDurationText(duration);
    // Copied before the row is moved into update, since the notification still needs both texts.
    const std::string title = row.title;
    const std::string detail = *row.detail;
    m_parts.rows.update(std::move(row), ExportActivity::Done { url });
    m_parts.notifications.postReady(title, detail, url);
}

// Accepts a paused row as well as a running one. The copy in a keeps its title after the update,
// so the notification can still use it.
void ExportActivityReports::markFailed(const std::string& id, const std::string& message)
{
    const std::optional<ExportActivity> a = m_parts.rows.activity(id);
    if (!a || a->isFinished())
        return;
    m_parts.rows.setHandler(Kind::cancel, id, {});
    m_parts.rows.setHandler(Kind::pause, id, {});
    m_parts.rows.setHandler(Kind::resume, id, {});
    m_parts.rows.setStageBeforePause(id, std::nullopt);
    m_parts.rows.update(*a, ExportActivity::Failed { message });
    m_parts.notifications.post(a->title, "Export failed", message);
}

// Handles one progress report of an upload: it records the bytes, feeds the estimate, then either
// updates the unfinished row or inserts a new one when there is none or the old one has finished.
void ExportActivityReports::updateLessonReceive(
    const Uuid& lessonID, const std::string& name, std::int64_t bytes, std::int64_t total)
{
    const std::string id = ipadActivityID(lessonID);
    const std::string key = "receive-" + id;
    // The receiver's counts never run backwards past zero; a negative one reads as none received.
    const std::int64_t received = std::max<std::int64_t>(bytes, 0);
    // An unknown total (0 or less) gives no fraction rather than 0. With 120 bytes of 100 the
    // fraction stops at 1 and the shown count at 100.
    const std::optional<double> fraction
        = total > 0 ? std::optional<double>(std::min(double(received) / double(total), 1.0)) : std::nullopt;
    const std::int64_t shown = std::min(received, total);
    const std::string label = m_parts.timers.recordReceiveBytes(key, shown, total);
    const double now = m_parts.clock.uptime();

    const std::optional<ExportActivity> a = m_parts.rows.activity(id);
    auto estimate = m_parts.rows.estimates().find(id);
    // A finished row means a new upload of the same lesson, so its estimate starts over. The 1800
    // frames, height 1080 and duration 60 stand in until setRenderEstimate supplies the real
    // output.
    if (estimate == m_parts.rows.estimates().end() || (a && a->isFinished())) {
        m_parts.rows.estimates().erase(id);
        estimate
            = m_parts.rows.estimates()
                  .emplace(
                      id, ExportProgressEstimate(1800, 1080, true, total, true, 60, now, m_parts.calibration))
                  .first;
    }
    // Done before the stage check below, so the estimate takes in the upload even when the row has
    // moved on.
    estimate->second.update(ExportProgressEstimate::Stage::send, fraction.value_or(0), total, now);

    if (a && !a->isFinished()) {
        if (!is<ExportActivity::Receiving>(*a) && !is<ExportActivity::Queued>(*a))
            return; // the export of this lesson owns the row now
        ExportActivity row = *a;
        if (row.title == kPlaceholderTitle)
            row.title = name;
        const std::optional<double> rate = m_parts.timers.transferRate(key);
        m_parts.timers.queueBytes(id, { label, shown, total, rate });
        const auto* receiving = std::get_if<ExportActivity::Receiving>(&row.stage);
        // Only a row that already shows a fraction may wait for the timers. The first sized
        // report, or one whose total became unknown, falls through to a full update. A positive
        // total guarantees that fraction holds a value here.
        if (receiving && receiving->fraction && total > 0) {
            // Queued progress does not carry the title, so a newly found name is written now.
            if (row.title != a->title)
                m_parts.rows.replace(row);
            m_parts.timers.queueProgress(id, *fraction);
            return;
        }
        row.bytesLabel = label;
        row.transferBytes = shown;
        row.transferTotal = total;
        row.transferRate = rate;
        m_parts.rows.update(std::move(row), ExportActivity::Receiving { fraction });
        return;
    }
    ExportActivity row;
    row.id = id;
    row.source = ExportActivity::Source::iPad;
    row.lessonID = lessonID;
    row.title = name;
    row.stage = ExportActivity::Receiving { fraction };
    row.startedAt = row.updatedAt = row.stageStartedAt = now;
    row.stageStartFraction = fraction.value_or(0);
    row.bytesLabel = label;
    row.transferBytes = shown;
    row.transferTotal = total;
    row.transferRate = m_parts.timers.transferRate(key);
    // An export that waited for this lesson must survive its upload stalling: the idle rule
    // failed the old row, and without the flag the finished upload would end as "Lesson
    // received" and the export's later reports would find a finished row.
    if (a && a->exportRequested && a->stage == Stage(ExportActivity::Failed { kIdleUploadMessage })) {
        row.exportRequested = true;
        // Cancelling is offered again only if the export's cancel handler is still registered.
        row.canCancel = m_parts.rows.cancellers().count(id) > 0;
    }
    m_parts.rows.insert(std::move(row));
}

// Accepts only a row that is still Receiving, so a late report cannot end an export that has taken
// over. The title given, or else the library's, replaces the name used during the upload.
void ExportActivityReports::finishLessonReceive(
    const Uuid& lessonID, const std::string& url, std::optional<std::string> title)
{
    const std::optional<ExportActivity> a = m_parts.rows.activity(ipadActivityID(lessonID));
    if (!a || !is<ExportActivity::Receiving>(*a))
        return;
    ExportActivity row = *a;
    row.lessonURL = url;
    if (title)
        row.title = *title;
    else if (const std::optional<std::string> t = lessonTitle(url))
        row.title = *t;
    // With an export waiting, the same row goes on to Queued, so its id and handlers stay valid
    // for the export's later reports.
    if (row.exportRequested) {
        row.queueAhead = m_parts.rows.queueAheadCount(row.id);
        m_parts.rows.update(std::move(row), ExportActivity::Queued {});
        return;
    }
    row.detail = "Lesson received";
    m_parts.rows.update(std::move(row), ExportActivity::Done { url });
}

// Like the finish, this applies only while the row is Receiving, so a repeated failure posts no
// second notification.
void ExportActivityReports::failLessonReceive(const Uuid& lessonID, const std::string& message)
{
    const std::optional<ExportActivity> a = m_parts.rows.activity(ipadActivityID(lessonID));
    if (!a || !is<ExportActivity::Receiving>(*a))
        return;
    m_parts.rows.update(*a, ExportActivity::Failed { message });
    m_parts.notifications.post(a->title, "Lesson transfer failed", message);
    // Runs last, so the callback already finds the row failed. It may be empty, and calling an
    // empty std::function would throw.
    if (m_parts.lessonTransferFailed)
        m_parts.lessonTransferFailed(lessonID);
}

// Gives none while no lookup is set; callers then fall back to the title they have.
std::optional<std::string> ExportActivityReports::lessonTitle(const std::string& url) const
{
    return m_parts.lessonTitle ? m_parts.lessonTitle(url) : std::nullopt;
}

} // namespace glyphory
