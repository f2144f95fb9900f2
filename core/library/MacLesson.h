#pragma once
// One recorded lesson as the library lists it: a plain summary of its bundle, read off the main
// thread by the scan (LessonScan.h).

#include "core/lesson/LookSettings.h"
#include "core/lesson/Sources.h"
#include "core/support/Date.h"
#include "core/support/Uuid.h"

#include <filesystem>
#include <optional>
#include <string>

namespace glyphory {

struct MacLesson {
    Uuid id; // the project's id
    std::filesystem::path url; // the bundle folder as listed in its lessons root
    Date createdAt;
    double duration = 0; // seconds: the largest of the recorded length, narration and video
    int photos = 0; // every source, whatever its kind
    std::optional<std::string> firstPhotoPath;
    std::optional<SourceKind> firstSourceKind;
    std::optional<std::string> customTitle;
    std::optional<double> firstWebPageHeight;
    std::optional<double> firstWebViewportHeight;
    std::optional<NotesBackground> firstCanvasBackground;
    std::optional<double> firstCanvasAspect;
    bool exported = false;

    bool operator==(const MacLesson&) const = default;
};

// A path as compared by the library: lexically normal, without a trailing separator.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

// The Lessons tab's date text: ICU's "EEE d MMM · h:mm a" in en_AU with "am"/"pm", in the system's
// current zone ("Thu 4 Sept · 3:07 pm"). Any thread; one formatter per thread, built once.
std::string lessonDateText(Date date);

} // namespace glyphory
