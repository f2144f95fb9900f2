/*
 * Keeps the list of activity rows, unfinished ones before finished ones, together with the
 * handlers, saved stages and estimates stored by row id. A stage change goes through update, which
 * works out the timing fields and then passes the row to replace while it is unfinished, or to
 * insert once it has ended. Both write the list, signal the center, refresh the lesson rows where
 * needed and end in updateDock. Pausing and cancelling only call the owner's handler; the row
 * changes when the owner reports back.
 */
#include "core/activity/ExportActivityRows.h"
#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportActivityTimers.h"
#include "core/activity/ExportLessonRows.h"
#include "core/activity/SlowWork.h"

#include <algorithm>

namespace glyphory {

namespace {
// Compares the kind of stage and not its contents: Rendering at 0.2 and at 0.5 are the same case,
// so the stage's start time is kept between them.
bool sameCase(const ExportActivity::Stage& a, const ExportActivity::Stage& b)
{
    return a.index() == b.index();
}
} // namespace

// Returns a copy, which stays valid while the list changes.
std::optional<ExportActivity> ExportActivityRows::activity(const std::string& id) const
{
    for (const ExportActivity& a : m_activities)
        if (a.id == id)
            return a;
    return std::nullopt;
}

// Points into the vector, so the result must not be kept across an insert or erase.
ExportActivity* ExportActivityRows::find(const std::string& id)
{
    for (ExportActivity& a : m_activities)
        if (a.id == id)
            return &a;
    return nullptr;
}

std::vector<ExportActivity> ExportActivityRows::active() const
{
    std::vector<ExportActivity> out;
    std::copy_if(m_activities.begin(), m_activities.end(), std::back_inserter(out),
        [](const ExportActivity& a) { return !a.isFinished(); });
    return out;
}

std::vector<ExportActivity> ExportActivityRows::finished() const
{
    std::vector<ExportActivity> out;
    std::copy_if(m_activities.begin(), m_activities.end(), std::back_inserter(out),
        [](const ExportActivity& a) { return a.isFinished(); });
    return out;
}

int ExportActivityRows::activeCount() const
{
    return int(std::count_if(
        m_activities.begin(), m_activities.end(), [](const ExportActivity& a) { return !a.isFinished(); }));
}

// The plain mean over unfinished rows: 0.5 and 0.25 give 0.375. With none left it is 0, which
// avoids dividing by zero.
double ExportActivityRows::overallFraction() const
{
    double sum = 0;
    int n = 0;
    for (const ExportActivity& a : m_activities)
        if (!a.isFinished()) {
            sum += a.fraction();
            ++n;
        }
    return n ? sum / n : 0;
}

// Uploads are left out because they do not wait in the export queue; paused rows still count.
int ExportActivityRows::queueAheadCount(const std::string& excluding) const
{
    return int(std::count_if(m_activities.begin(), m_activities.end(), [&](const ExportActivity& a) {
        return a.id != excluding && !a.isFinished()
            && !std::holds_alternative<ExportActivity::Receiving>(a.stage);
    }));
}

// The count is enough as a test, since setHandler erases an entry instead of storing an empty
// handler.
bool ExportActivityRows::canPause(const std::string& id) const
{
    const std::optional<ExportActivity> a = activity(id);
    return a && !a->isFinished() && !std::holds_alternative<ExportActivity::Paused>(a->stage)
        && m_pausers.count(id);
}

void ExportActivityRows::pause(const std::string& id)
{
    if (!canPause(id))
        return;
    // A copy: the handler may report back and replace the map's entry while it runs.
    const Handler handler = m_pausers.at(id);
    if (handler)
        handler();
}

void ExportActivityRows::cancel(const std::string& id)
{
    // Dropped before the handler runs, so canPause is already false while the work winds down. The
    // cancel handler itself stays until a report removes it.
    m_pausers.erase(id);
    const auto it = m_cancellers.find(id);
    if (it == m_cancellers.end())
        return;
    // A copy, because a report made from inside the handler may erase this entry while it runs.
    const Handler handler = it->second;
    if (handler)
        handler();
}

// None erases the entry. The signal is sent only for a real change, so clearing an id that has no
// entry, as markDone and update may do, stays silent.
void ExportActivityRows::setStageBeforePause(const std::string& id, std::optional<Stage> stage)
{
    const auto it = m_stagesBeforePause.find(id);
    if (!stage) {
        if (it == m_stagesBeforePause.end())
            return;
        m_stagesBeforePause.erase(it);
    } else {
        if (it != m_stagesBeforePause.end() && it->second == *stage)
            return;
        m_stagesBeforePause[id] = *stage;
    }
    Q_EMIT m_center.stagesBeforePauseChanged();
}

std::map<std::string, ExportActivityRows::Handler>& ExportActivityRows::handlers(HandlerKind kind)
{
    switch (kind) {
    case HandlerKind::cancel:
        return m_cancellers;
    case HandlerKind::pause:
        return m_pausers;
    // Resume leaves the switch for the return at the end, which gives the function a result on
    // every path.
    case HandlerKind::resume:
        break;
    }
    return m_resumers;
}

void ExportActivityRows::setHandler(HandlerKind kind, const std::string& id, Handler handler)
{
    std::map<std::string, Handler>& map = handlers(kind);
    // Taken before the map changes: together with the count afterwards it tells a removal from a
    // call that found nothing and stored nothing. Replacing an existing handler still signals.
    const bool had = map.count(id);
    if (handler)
        map[id] = std::move(handler);
    else
        map.erase(id);
    // The views follow the cancel and resume handlers only.
    if (kind == HandlerKind::pause || (!had && !map.count(id)))
        return;
    if (kind == HandlerKind::cancel)
        Q_EMIT m_center.cancellersChanged();
    else
        Q_EMIT m_center.resumersChanged();
}

// Moves a row into a stage, where row.stage must still hold the old one, as the steps below
// compare the two. It also serves progress within a stage, which keeps the stage's start values.
void ExportActivityRows::update(ExportActivity row, Stage stage)
{
    const activity::SlowWork slow { "activity update" };
    const double now = m_clock.uptime();
    const bool paused = std::holds_alternative<ExportActivity::Paused>(stage);
    const bool failed = std::holds_alternative<ExportActivity::Failed>(stage);
    const auto estimate = m_estimates.find(row.id);
    if (estimate != m_estimates.end()) {
        ExportProgressEstimate& e = estimate->second;
        // Comes before the progress below, so an estimate that was suspended runs again before it
        // is fed.
        e.setSuspended(paused, now);
        if (const auto* s = std::get_if<ExportActivity::Sending>(&stage))
            e.update(ExportProgressEstimate::Stage::receive, s->fraction, std::nullopt, now);
        else if (const auto* r = std::get_if<ExportActivity::Rendering>(&stage))
            e.update(r->fraction > 0 ? ExportProgressEstimate::Stage::render
                                     : ExportProgressEstimate::Stage::preparing,
                r->fraction, std::nullopt, now);
    }
    m_timers.forget(row.id);
    const bool wasStopped = std::holds_alternative<ExportActivity::Paused>(row.stage)
        || std::holds_alternative<ExportActivity::Failed>(row.stage);
    // A row that fails while paused keeps the earlier value: Rendering, then Paused, then Failed
    // still leaves Rendering here.
    if ((paused || failed) && !wasStopped)
        row.stageBeforeStop = row.stage;
    // The maximum keeps the fraction from running backwards when the estimate drops or is absent.
    row.calibratedFraction
        = std::max(row.calibratedFraction, estimate != m_estimates.end() ? estimate->second.tick(now) : 0.0);
    const bool newCase = !sameCase(row.stage, stage);
    row.stage = stage;
    row.updatedAt = now;
    const double e = ExportActivity::stageFraction(stage);
    if (newCase) {
        row.stageStartedAt = now;
        row.stageStartFraction = e;
    }
    // Extrapolates the pace of this stage alone: from 0 to 0.25 in 30 seconds leaves 0.75 * 30 /
    // 0.25 = 90 seconds. Below 0.03 of progress the quotient would swing wildly, so no time is
    // shown.
    if (!ExportActivity::isFinished(stage) && e < 1 && e - row.stageStartFraction >= 0.03)
        row.eta = (1 - e) * (now - row.stageStartedAt) / (e - row.stageStartFraction);
    else
        row.eta.reset();
    if (!ExportActivity::isFinished(stage)) {
        replace(row);
        return;
    }
    row.finishedAt = now;
    row.canCancel = false;
    setHandler(HandlerKind::resume, row.id, {});
    setStageBeforePause(row.id, std::nullopt);
    // Insert instead of replace, because a finished row has to move behind the unfinished ones.
    insert(std::move(row));
}

void ExportActivityRows::insert(ExportActivity row)
{
    const activity::SlowWork slow { "activity insert" };
    // Removing the old row first keeps ids unique and lets a row change its place.
    std::erase_if(m_activities, [&](const ExportActivity& r) { return r.id == row.id; });
    m_lessons.refresh(m_activities);
    // Going in before the first finished row puts an unfinished row last among its kind and a
    // finished one first among its kind. With A running and B done, a new C gives A, C, B; when A
    // then ends, the order is C, A, B.
    const auto firstFinished = std::find_if(
        m_activities.begin(), m_activities.end(), [](const ExportActivity& r) { return r.isFinished(); });
    m_activities.insert(firstFinished, std::move(row));
    Q_EMIT m_center.activitiesChanged();
    m_lessons.refresh(m_activities);
    m_timers.startHousekeeping();
    updateDock();
}

// Overwrites the row in place and never adds one, so a late write for a dismissed id has no
// effect. An equal row sends no list signal.
void ExportActivityRows::replace(const ExportActivity& row)
{
    const activity::SlowWork slow { "activity replace" };
    ExportActivity* existing = find(row.id);
    if (!existing)
        return;
    if (*existing == row) {
        updateDock();
        return;
    }
    // Lesson cards and the active lessons follow only the id, lesson, finishedness and update
    // time of each row: a write that keeps them (a housekeeping tick, transfer figures) need
    // not walk the lessons.
    // A change of stage counts even at the same instant (a clock that did not move between two
    // reports, or two reports within its resolution).
    const bool lessonsAffected = existing->lessonID != row.lessonID || existing->updatedAt != row.updatedAt
        || existing->stage.index() != row.stage.index() || existing->isFinished() != row.isFinished();
    *existing = row;
    Q_EMIT m_center.activitiesChanged();
    if (lessonsAffected)
        m_lessons.refresh(m_activities);
    updateDock();
}

// Unfinished rows are refused, since removing one would leave its work running without a row to
// report to.
void ExportActivityRows::dismiss(const std::string& id)
{
    const std::optional<ExportActivity> a = activity(id);
    if (!a || !a->isFinished())
        return;
    std::erase_if(m_activities, [&](const ExportActivity& r) { return r.id == id; });
    Q_EMIT m_center.activitiesChanged();
    m_lessons.refresh(m_activities);
    updateDock();
}

void ExportActivityRows::clearFinished()
{
    const std::size_t before = m_activities.size();
    std::erase_if(m_activities, [](const ExportActivity& r) { return r.isFinished(); });
    if (m_activities.size() != before)
        Q_EMIT m_center.activitiesChanged();
    m_lessons.refresh(m_activities);
    updateDock();
}

// Raises the smoothed fraction of running rows to what their estimates say at the given time.
// Queued and paused rows are skipped, as are uploads without a known fraction, since they have no
// measured progress to smooth.
void ExportActivityRows::raiseCalibrated(double now)
{
    // The ticks change only the smoothed fraction, never the order, a stage or an update
    // time: the rows are raised in place and the list and launcher are told once a pass.
    const activity::SlowWork slow { "activity replace" };
    bool changed = false;
    for (ExportActivity& row : m_activities) {
        if (row.isFinished())
            continue;
        const auto* receiving = std::get_if<ExportActivity::Receiving>(&row.stage);
        const bool running = std::holds_alternative<ExportActivity::Rendering>(row.stage)
            || std::holds_alternative<ExportActivity::Sending>(row.stage)
            || (receiving && receiving->fraction);
        if (!running)
            continue;
        const auto estimate = m_estimates.find(row.id);
        const double raised = std::max(
            row.calibratedFraction, estimate != m_estimates.end() ? estimate->second.tick(now) : 0.0);
        // The maximum above means a difference can only be a rise.
        if (raised != row.calibratedFraction) {
            row.calibratedFraction = raised;
            changed = true;
        }
    }
    if (changed)
        Q_EMIT m_center.activitiesChanged();
    updateDock();
}

void ExportActivityRows::updateDock()
{
    const int count = activeCount();
    // Cut to whole percent, so 0.375 becomes 37 and smaller steps do not reach the launcher. The
    // -1 sets an empty list apart from work standing at 0 percent.
    const int percent = count < 1 ? -1 : int(overallFraction() * 100);
    if (std::pair(count, percent) == m_dockShown)
        return;
    // Stored before the signal, so a listener that leads back here with the same figures returns
    // at the check above.
    m_dockShown = { count, percent };
    Q_EMIT m_center.dockShownChanged();
    if (count < 1)
        m_launcher.clear();
    else
        m_launcher.show(count, percent / 100.0);
}

} // namespace glyphory
