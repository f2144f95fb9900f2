#pragma once
// The three JSON files of a lesson as text: "project.json" (one Project), "strokes.json" (an
// array of Stroke) and "events.json" (an array of InputEvent). Lesson files are written
// pretty-printed with sorted keys.

#include "core/lesson/Project.h"

#include <string>
#include <string_view>
#include <vector>

namespace glyphory {

enum class LessonFileKind { project, strokes, events };

// The kind a file name stands for ("project.json" …), or none.
std::optional<LessonFileKind> lessonFileKind(std::string_view fileName);

Project decodeProject(std::string_view text);
std::vector<Stroke> decodeStrokes(std::string_view text);
std::vector<InputEvent> decodeEvents(std::string_view text);

std::string encodeProject(const Project& project);
std::string encodeStrokes(const std::vector<Stroke>& strokes);
std::string encodeEvents(const std::vector<InputEvent>& events);

} // namespace glyphory
