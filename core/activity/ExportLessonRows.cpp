/*
 * Derives two views from the activity list: the set of lessons with unfinished rows, and one
 * observable object per requested lesson. Signals go out when a view has changed, so listeners are
 * not woken by every refresh.
 */
#include "core/activity/ExportLessonRows.h"
#include "core/activity/ExportActivityCenter.h"

namespace glyphory {

void ExportLessonProgress::setActivity(std::optional<ExportActivity> a)
{
    m_activity = std::move(a);
    Q_EMIT activityChanged();
}

ExportLessonProgress& ExportLessonRows::progress(
    const Uuid& lessonID, const std::vector<ExportActivity>& rows)
{
    auto it = m_rows.find(lessonID);
    if (it == m_rows.end()) {
        auto object = std::make_unique<ExportLessonProgress>(&m_center);
        // The first match wins, and the list keeps unfinished rows first, so a running export
        // hides older finished ones.
        for (const ExportActivity& a : rows)
            if (a.lessonID == lessonID) {
                object->setActivity(a);
                break;
            }
        it = m_rows.emplace(lessonID, std::move(object)).first;
    }
    return *it->second;
}

void ExportLessonRows::refresh(const std::vector<ExportActivity>& rows)
{
    std::set<Uuid> active;
    for (const ExportActivity& a : rows)
        if (!a.isFinished() && a.lessonID)
            active.insert(*a.lessonID);
    if (active != m_activeLessonIDs) {
        m_activeLessonIDs = std::move(active);
        Q_EMIT m_center.activeLessonIDsChanged();
    }
    for (auto& [lessonID, object] : m_rows) {
        const ExportActivity* candidate = nullptr;
        for (const ExportActivity& a : rows)
            if (a.lessonID == lessonID) {
                candidate = &a;
                break;
            }
        const std::optional<ExportActivity>& held = object->activity();
        // `held` is read only when both sides have a row. Stages are compared by kind, so a new
        // fraction counts only if `updatedAt` moved too.
        const bool differs = bool(candidate) != held.has_value()
            || (candidate
                && (candidate->updatedAt != held->updatedAt || candidate->id != held->id
                    || candidate->stage.index() != held->stage.index()));
        // A lesson whose last row is gone keeps its object, now empty, so references to it stay
        // valid.
        if (differs)
            object->setActivity(candidate ? std::optional<ExportActivity>(*candidate) : std::nullopt);
    }
}

} // namespace glyphory
