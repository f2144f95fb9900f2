/*
 * Builds the card's wording and the export pill's state from plain values; lessonBadge() takes its
 * incomplete case from lessonExportable(), so badge and export permission share one threshold.
 */
#include "studio/screens/lessons/LessonTexts.h"

#include <algorithm>
#include <cmath>

namespace glyphory {

std::string lessonDisplayTitle(const MacLesson& lesson)
{
    return lesson.customTitle ? *lesson.customTitle : lessonDateText(lesson.createdAt);
}

std::string lessonSummaryText(double duration, int photos)
{
    return lessonDurationText(duration) + " · " + std::to_string(photos)
        + (photos == 1 ? " photo" : " photos");
}

bool lessonExportable(double duration)
{
    // A length of exactly 0.5 is exportable; NaN compares false and so counts as incomplete.
    return duration >= kShortestExportableLesson;
}

LessonBadge lessonBadge(double duration, bool exported)
{
    if (!lessonExportable(duration))
        return LessonBadge::incomplete;
    return exported ? LessonBadge::exported : LessonBadge::none;
}

ExportPillState exportPillState(const std::optional<ExportActivity>& activity)
{
    ExportPillState state;
    if (!activity || std::holds_alternative<ExportActivity::Done>(activity->stage))
        return state;
    state.visible = true;
    if (std::holds_alternative<ExportActivity::Failed>(activity->stage)) {
        state.failed = true;
        state.accessibleName = "Export failed";
        return state;
    }
    state.paused = std::holds_alternative<ExportActivity::Paused>(activity->stage);
    const double fraction = activity->fraction();
    // std::clamp does not catch NaN, so a fraction that is not finite draws an empty ring. A
    // fraction of 1.2 draws as 1.0, while percentText() gets the value unclamped.
    state.ring = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    state.percent = percentText(fraction);
    state.accessibleName = (state.paused ? "Export paused, " : "Exporting, ") + state.percent;
    return state;
}

} // namespace glyphory
