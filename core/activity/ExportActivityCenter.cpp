// The list itself: construction, queries, the views' actions and the common stage change.

#include "core/activity/ExportActivityCenter.h"

#include "core/activity/DBusDesktop.h"
#include "core/activity/SlowWork.h"

#include <QtGlobal>

#include <algorithm>

namespace glyphory {

namespace {
bool sameCase(const ExportActivity::Stage& a, const ExportActivity::Stage& b)
{
    return a.index() == b.index();
}
} // namespace

void ExportLessonProgress::setActivity(std::optional<ExportActivity> a)
{
    m_activity = std::move(a);
    Q_EMIT activityChanged();
}

ExportActivityCenter::ExportActivityCenter(Environment environment, Options options)
    : m_clock(environment.clock)
    , m_ownLauncher(options.launcher ? nullptr : std::make_unique<DBusLauncherEntry>())
    , m_ownSink(options.notificationSink ? nullptr : std::make_unique<DBusNotificationSink>())
    , m_ownRevealer(options.revealer ? nullptr : std::make_unique<DBusFileRevealer>())
    , m_launcher(options.launcher ? *options.launcher : *m_ownLauncher)
    , m_sink(options.notificationSink ? *options.notificationSink : *m_ownSink)
    , m_revealer(options.revealer ? *options.revealer : *m_ownRevealer)
    , m_calibration(environment.calibration)
    , m_lessonTitle(std::move(options.lessonTitle))
    , m_notifications(std::make_unique<ExportNotifications>(m_sink, m_revealer))
{ }

ExportActivityCenter::~ExportActivityCenter() = default;

std::optional<ExportActivity> ExportActivityCenter::activity(const std::string& id) const
{
    for (const ExportActivity& a : m_activities)
        if (a.id == id)
            return a;
    return std::nullopt;
}

ExportActivity* ExportActivityCenter::find(const std::string& id)
{
    for (ExportActivity& a : m_activities)
        if (a.id == id)
            return &a;
    return nullptr;
}

ExportActivityCenter::LessonProgress& ExportActivityCenter::progress(const Uuid& lessonID)
{
    auto it = m_rows.find(lessonID);
    if (it == m_rows.end()) {
        auto object = std::make_unique<LessonProgress>(this);
        for (const ExportActivity& a : m_activities)
            if (a.lessonID == lessonID) {
                object->setActivity(a);
                break;
            }
        it = m_rows.emplace(lessonID, std::move(object)).first;
    }
    return *it->second;
}

std::vector<ExportActivity> ExportActivityCenter::activeActivities() const
{
    std::vector<ExportActivity> out;
    std::copy_if(m_activities.begin(), m_activities.end(), std::back_inserter(out),
        [](const ExportActivity& a) { return !a.isFinished(); });
    return out;
}

std::vector<ExportActivity> ExportActivityCenter::finishedActivities() const
{
    std::vector<ExportActivity> out;
    std::copy_if(m_activities.begin(), m_activities.end(), std::back_inserter(out),
        [](const ExportActivity& a) { return a.isFinished(); });
    return out;
}

int ExportActivityCenter::activeCount() const
{
    return int(std::count_if(
        m_activities.begin(), m_activities.end(), [](const ExportActivity& a) { return !a.isFinished(); }));
}

double ExportActivityCenter::overallFraction() const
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

bool ExportActivityCenter::canPause(const std::string& id) const
{
    const std::optional<ExportActivity> a = activity(id);
    return a && !a->isFinished() && !std::holds_alternative<ExportActivity::Paused>(a->stage)
        && m_pausers.count(id);
}

void ExportActivityCenter::pause(const std::string& id)
{
    if (!canPause(id))
        return;
    // A copy: the handler may report back and replace the map's entry while it runs.
    const Handler handler = m_pausers.at(id);
    if (handler)
        handler();
}

void ExportActivityCenter::cancel(const std::string& id)
{
    m_pausers.erase(id);
    const auto it = m_cancellers.find(id);
    if (it == m_cancellers.end())
        return;
    const Handler handler = it->second;
    if (handler)
        handler();
}

void ExportActivityCenter::dismiss(const std::string& id)
{
    const std::optional<ExportActivity> a = activity(id);
    if (!a || !a->isFinished())
        return;
    std::erase_if(m_activities, [&](const ExportActivity& r) { return r.id == id; });
    Q_EMIT activitiesChanged();
    refreshLessonRows();
    updateDock();
}

void ExportActivityCenter::clearFinished()
{
    const std::size_t before = m_activities.size();
    std::erase_if(m_activities, [](const ExportActivity& r) { return r.isFinished(); });
    if (m_activities.size() != before)
        Q_EMIT activitiesChanged();
    refreshLessonRows();
    updateDock();
}

void ExportActivityCenter::revealInFinder(const ExportActivity& row)
{
    if (const auto* done = std::get_if<ExportActivity::Done>(&row.stage))
        m_notifications->revealInFinder(done->url);
    else if (row.lessonURL)
        m_notifications->revealInFinder(*row.lessonURL);
}

void ExportActivityCenter::setStagesBeforePause(const std::string& id, std::optional<Stage> stage)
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
    Q_EMIT stagesBeforePauseChanged();
}

void ExportActivityCenter::setHandler(
    std::map<std::string, Handler>& map, const std::string& id, Handler handler, bool notify)
{
    const bool had = map.count(id);
    if (handler)
        map[id] = std::move(handler);
    else
        map.erase(id);
    if (!notify || (!had && !map.count(id)))
        return;
    if (&map == &m_cancellers)
        Q_EMIT cancellersChanged();
    else if (&map == &m_resumers)
        Q_EMIT resumersChanged();
}

void ExportActivityCenter::update(ExportActivity row, Stage stage)
{
    const activity::SlowWork slow { "activity update" };
    const double now = m_clock.uptime();
    const bool paused = std::holds_alternative<ExportActivity::Paused>(stage);
    const bool failed = std::holds_alternative<ExportActivity::Failed>(stage);
    const auto estimate = m_estimates.find(row.id);
    if (estimate != m_estimates.end()) {
        ExportProgressEstimate& e = estimate->second;
        e.setSuspended(paused, now);
        if (const auto* s = std::get_if<ExportActivity::Sending>(&stage))
            e.update(ExportProgressEstimate::Stage::receive, s->fraction, std::nullopt, now);
        else if (const auto* r = std::get_if<ExportActivity::Rendering>(&stage))
            e.update(r->fraction > 0 ? ExportProgressEstimate::Stage::render
                                     : ExportProgressEstimate::Stage::preparing,
                r->fraction, std::nullopt, now);
    }
    m_pendingProgress.erase(row.id);
    const bool wasStopped = std::holds_alternative<ExportActivity::Paused>(row.stage)
        || std::holds_alternative<ExportActivity::Failed>(row.stage);
    if ((paused || failed) && !wasStopped)
        row.stageBeforeStop = row.stage;
    row.calibratedFraction
        = std::max(row.calibratedFraction, estimate != m_estimates.end() ? estimate->second.tick(now) : 0.0);
    m_pendingBytes.erase(row.id);
    const bool newCase = !sameCase(row.stage, stage);
    row.stage = stage;
    row.updatedAt = now;
    const double e = ExportActivity::stageFraction(stage);
    if (newCase) {
        row.stageStartedAt = now;
        row.stageStartFraction = e;
    }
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
    setHandler(m_resumers, row.id, {}, true);
    setStagesBeforePause(row.id, std::nullopt);
    m_pendingProgress.erase(row.id);
    insert(std::move(row));
}

void ExportActivityCenter::insert(ExportActivity row)
{
    const activity::SlowWork slow { "activity insert" };
    std::erase_if(m_activities, [&](const ExportActivity& r) { return r.id == row.id; });
    refreshLessonRows();
    const auto firstFinished = std::find_if(
        m_activities.begin(), m_activities.end(), [](const ExportActivity& r) { return r.isFinished(); });
    m_activities.insert(firstFinished, std::move(row));
    Q_EMIT activitiesChanged();
    refreshLessonRows();
    startHousekeeping();
    updateDock();
}

void ExportActivityCenter::replace(const ExportActivity& row)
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
    Q_EMIT activitiesChanged();
    if (lessonsAffected)
        refreshLessonRows();
    updateDock();
}

void ExportActivityCenter::refreshLessonRows()
{
    std::set<Uuid> active;
    for (const ExportActivity& a : m_activities)
        if (!a.isFinished() && a.lessonID)
            active.insert(*a.lessonID);
    if (active != m_activeLessonIDs) {
        m_activeLessonIDs = std::move(active);
        Q_EMIT activeLessonIDsChanged();
    }
    for (auto& [lessonID, object] : m_rows) {
        const ExportActivity* candidate = nullptr;
        for (const ExportActivity& a : m_activities)
            if (a.lessonID == lessonID) {
                candidate = &a;
                break;
            }
        const std::optional<ExportActivity>& held = object->activity();
        const bool differs = bool(candidate) != held.has_value()
            || (candidate
                && (candidate->updatedAt != held->updatedAt || candidate->id != held->id
                    || candidate->stage.index() != held->stage.index()));
        if (differs)
            object->setActivity(candidate ? std::optional<ExportActivity>(*candidate) : std::nullopt);
    }
}

int ExportActivityCenter::queueAheadCount(const std::string& excluding) const
{
    return int(std::count_if(m_activities.begin(), m_activities.end(), [&](const ExportActivity& a) {
        return a.id != excluding && !a.isFinished()
            && !std::holds_alternative<ExportActivity::Receiving>(a.stage);
    }));
}

std::optional<std::string> ExportActivityCenter::lessonTitle(const std::string& url) const
{
    return m_lessonTitle ? m_lessonTitle(url) : std::nullopt;
}

} // namespace glyphory
