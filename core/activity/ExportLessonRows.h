#pragma once
// The activity list seen lesson by lesson: the current row of each lesson a card or the lesson
// screen asked about, and the lessons with an unfinished row. Both follow the list's stage
// updates only, not its housekeeping ticks.
//
// Main thread. The centre must outlive this object; the progress objects (ExportLessonProgress,
// declared with the centre) are the centre's children and live as long as this object.

#include "core/activity/ExportActivity.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace glyphory {

class ExportActivityCenter;
class ExportLessonProgress;

class ExportLessonRows final {
public:
    explicit ExportLessonRows(ExportActivityCenter& center)
        : m_center(center)
    { }

    const std::set<Uuid>& activeLessonIDs() const { return m_activeLessonIDs; }
    // The lesson's progress object, made on first ask with the lesson's first row in `rows`.
    ExportLessonProgress& progress(const Uuid& lessonID, const std::vector<ExportActivity>& rows);
    // Brings the active lessons and every progress object up to `rows` (the centre is told
    // when the active lessons change).
    void refresh(const std::vector<ExportActivity>& rows);

private:
    ExportActivityCenter& m_center;
    std::set<Uuid> m_activeLessonIDs;
    std::map<Uuid, std::unique_ptr<ExportLessonProgress>> m_rows;
};

} // namespace glyphory
