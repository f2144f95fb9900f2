#pragma once
// The rules for names and paths that arrive with an upload from the tablet, on top of the
// lesson's own safe-path rule, and the library folder names made from a lesson's name.
//
// Pure functions; any thread may call them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace glyphory {

// The most one lesson may declare in all (64 GiB, equal allowed), and one file in a chunk.
inline constexpr std::int64_t maxLessonBytes = 68'719'476'736;
// The longest library folder name made from a lesson name, in bytes, before " (iPad …)" and
// the extension.
inline constexpr std::size_t maxLessonFolderNameBytes = 200;

// A path an upload may write: it passes ProjectBundle::isSafeRelativePath, and none of its
// pieces begins with "." (so nothing can plant ".recording", a repair marker or a work file)
// or is longer than 255 bytes.
bool isSafeIncomingPath(std::string_view path);

// The folder name a lesson name becomes: none for the names the lesson rule refuses (those
// that fail isSafeRelativePath or contain "/") and for names that sanitise to nothing. Leading
// dots go; control characters and the characters other file systems refuse (\ : * ? " < > |)
// become "-"; the result is cut to maxLessonFolderNameBytes at a character boundary and loses
// trailing spaces and dots.
std::optional<std::string> lessonFolderName(std::string_view lessonName);

// The k-th candidate library folder for a sanitised name: "name.glyphory", "name (iPad).glyphory",
// "name (iPad 2).glyphory", …
std::string lessonFolderCandidate(const std::string& name, int k);

// Moves `from` to `to` only when nothing is at `to`; false when something is. Uses
// renameat2(RENAME_NOREPLACE); where the file system refuses that flag it claims the name by
// creating an empty folder there and renames over its own claim. Throws FileError otherwise.
bool moveFolderNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace glyphory
