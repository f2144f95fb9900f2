#pragma once
// Small lesson bundles written by code for the library tests.

#include "core/lesson/Project.h"

#include <filesystem>
#include <string>

namespace glyphory::test {

// Saves `project` as "<name>.glyphory" in `parent` and returns the bundle.
std::filesystem::path writeLesson(
    const std::filesystem::path& parent, const std::string& name, const Project& project);
// A project with a fresh id, the given creation time (seconds since 2001) and duration.
Project lessonProject(double createdAt, double duration);
// A mono 16-bit WAV of `seconds` of silence at `rate`.
void writeWav(const std::filesystem::path& file, double seconds, int rate = 8000);

} // namespace glyphory::test
