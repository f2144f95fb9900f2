#pragma once
// Lessons for the export file tests: a bundle with a fixed id, name and title, saved with no
// strokes or events.

#include "core/lesson/Project.h"
#include "core/lesson/ProjectBundle.h"

#include <filesystem>
#include <optional>
#include <string>

namespace glyphory::test {

inline std::filesystem::path makeExportLesson(const std::filesystem::path& parent, const std::string& idText,
    const std::optional<std::string>& title, const std::string& name = "Lesson")
{
    Project project;
    project.id = *Uuid::parse(idText);
    project.name = name;
    project.title = title;
    project.duration = 12;
    std::filesystem::create_directories(parent);
    const auto bundle = ProjectBundle::createExactly(parent, "L-" + idText);
    bundle.save(project, {}, {});
    return bundle.url();
}

} // namespace glyphory::test
