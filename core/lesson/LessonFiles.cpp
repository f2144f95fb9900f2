#include "core/lesson/LessonFiles.h"

namespace glyphory {

std::optional<LessonFileKind> lessonFileKind(std::string_view fileName)
{
    if (fileName == "project.json")
        return LessonFileKind::project;
    if (fileName == "strokes.json")
        return LessonFileKind::strokes;
    if (fileName == "events.json")
        return LessonFileKind::events;
    return std::nullopt;
}

Project decodeProject(std::string_view text) { return json::decode<Project>(text); }
std::vector<Stroke> decodeStrokes(std::string_view text) { return json::decode<std::vector<Stroke>>(text); }
std::vector<InputEvent> decodeEvents(std::string_view text) { return json::decode<std::vector<InputEvent>>(text); }

std::string encodeProject(const Project& project) { return json::encodePretty(project); }
std::string encodeStrokes(const std::vector<Stroke>& strokes) { return json::encodePretty(strokes); }
std::string encodeEvents(const std::vector<InputEvent>& events) { return json::encodePretty(events); }

}  // namespace glyphory
