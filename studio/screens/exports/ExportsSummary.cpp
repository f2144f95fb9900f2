/*
 * Reduces the whole activity list to one small State and signals only when that State differs from
 * the last. The constructor takes the first State and the ids already done without a signal; from
 * then on activitiesChanged runs update(), which looks for newly done ids, reads the State again
 * and emits changed() before completed(). exportsSummaryText() makes the words from its arguments
 * alone.
 */
#include "studio/screens/exports/ExportsSummary.h"

#include "core/activity/ExportActivityCenter.h"

#include <algorithm>

namespace glyphory {

namespace {

template<class T> bool is(const ExportActivity& a)
{
    return std::holds_alternative<T>(a.stage);
}

bool waitsForStart(const ExportActivity& a)
{
    if (is<ExportActivity::Queued>(a))
        return true;
    // A transfer without a fraction has nothing to measure yet, so it counts as waiting just like
    // a queued row.
    const auto* r = std::get_if<ExportActivity::Receiving>(&a.stage);
    return r && !r->fraction;
}

std::vector<std::string> doneIds(const std::vector<ExportActivity>& activities)
{
    std::vector<std::string> ids;
    for (const ExportActivity& a : activities)
        if (is<ExportActivity::Done>(a))
            ids.push_back(a.id);
    return ids;
}

} // namespace

QString exportsSummaryText(const std::vector<ExportActivity>& activities, double overallFraction)
{
    std::vector<const ExportActivity*> unfinished;
    int failed = 0;
    int finished = 0;
    for (const ExportActivity& a : activities) {
        if (!a.isFinished())
            unfinished.push_back(&a);
        else {
            ++finished;
            failed += is<ExportActivity::Failed>(a) ? 1 : 0;
        }
    }
    const auto n = static_cast<qsizetype>(unfinished.size());
    // Unfinished rows take precedence: two rendering and one failed read as "2 exporting", and the
    // failure shows once nothing is left to do. The check also matters because all_of is true for
    // an empty list, which would otherwise read "0 Paused".
    if (n > 0) {
        if (std::all_of(
                unfinished.begin(), unfinished.end(), [](auto* a) { return is<ExportActivity::Paused>(*a); }))
            return QString::number(n) + QStringLiteral(" Paused");
        const bool receiving = std::all_of(
            unfinished.begin(), unfinished.end(), [](auto* a) { return is<ExportActivity::Receiving>(*a); });
        return QString::number(n)
            + (receiving ? QStringLiteral(" receiving · ") : QStringLiteral(" exporting · "))
            + QString::fromStdString(percentText(overallFraction));
    }
    // One failure outweighs any number of successes: one failed and three done give "1 failed".
    if (failed > 0)
        return QString::number(failed) + QStringLiteral(" failed");
    return QString::number(finished) + QStringLiteral(" ready");
}

ExportsSummary::ExportsSummary(ExportActivityCenter& activity, QObject* parent)
    : QObject(parent)
    , m_activity(activity)
    , m_state(read())
    , m_doneIds(doneIds(activity.activities()))
{
    connect(&m_activity, &ExportActivityCenter::activitiesChanged, this, &ExportsSummary::update);
}

ExportsSummary::State ExportsSummary::read() const
{
    const auto& activities = m_activity.activities();
    State s;
    s.shown = !activities.empty();
    const int active = m_activity.activeCount();
    const double overall = m_activity.overallFraction();
    if (active >= 1) {
        s.indicator = QStringLiteral("ring");
        s.fraction = overall;
        // Finished rows are passed over, so a queued row beside a done one still makes the ring
        // wait. A paused or rendering row gives it a fraction to show.
        s.indeterminate = std::all_of(activities.begin(), activities.end(),
            [](const ExportActivity& a) { return a.isFinished() || waitsForStart(a); });
    } else {
        const bool anyFailed = std::any_of(activities.begin(), activities.end(),
            [](const ExportActivity& a) { return is<ExportActivity::Failed>(a); });
        s.indicator = anyFailed ? QStringLiteral("failed") : QStringLiteral("done");
    }
    // An empty list would read "0 ready", so the text is left empty when the pill is hidden.
    s.text = s.shown ? exportsSummaryText(activities, overall) : QString();
    return s;
}

void ExportsSummary::update()
{
    std::vector<std::string> done = doneIds(m_activity.activities());
    // Ids are compared, not counts: if one done row is dismissed while another finishes, the count
    // stays at 1 but the new id is still noticed.
    const bool newlyDone = std::any_of(done.begin(), done.end(), [&](const std::string& id) {
        return std::find(m_doneIds.begin(), m_doneIds.end(), id) == m_doneIds.end();
    });
    // Stored before any signal, so a slot that sets off another update() does not find the same
    // rows newly done again.
    m_doneIds = std::move(done);

    State next = read();
    if (!(next == m_state)) {
        m_state = std::move(next);
        Q_EMIT changed();
    }
    // Sent after changed(), so a listener already reads the new text and indicator.
    if (newlyDone)
        Q_EMIT completed();
}

} // namespace glyphory
