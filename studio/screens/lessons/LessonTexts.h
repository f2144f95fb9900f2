#pragma once
// The small texts and rules a lesson card shows: the display title, the summary line, the status
// badge and the export pill's state. Pure functions; any thread.

#include "core/activity/ExportActivity.h"
#include "core/library/MacLesson.h"

#include <optional>
#include <string>

namespace glyphory {

// Below this a recording did not finish saving: "Incomplete", and nothing to export.
inline constexpr double kShortestExportableLesson = 0.5;

// The lesson's own title as it stands (even when empty), else its date text.
std::string lessonDisplayTitle(const MacLesson& lesson);

// "1:23 · 3 photos", "0:59 · 1 photo"; a length that is not a number reads "0:00".
std::string lessonSummaryText(double duration, int photos);

enum class LessonBadge { none, incomplete, exported };
// "Incomplete" wins over "Exported".
LessonBadge lessonBadge(double duration, bool exported);
bool lessonExportable(double duration);

// What the card's export pill draws for one activity of its lesson.
struct ExportPillState {
    bool visible = false; // none while there is no activity or it is done
    bool failed = false; // the red "!" only
    bool paused = false; // the pause symbol instead of the ring
    double ring = 0; // the arc's share of the circle, 0 to 1
    std::string percent; // "42%"
    std::string accessibleName; // "Exporting, 42%", "Export paused, 42%", "Export failed"

    bool operator==(const ExportPillState&) const = default;
};
ExportPillState exportPillState(const std::optional<ExportActivity>& activity);

} // namespace glyphory
