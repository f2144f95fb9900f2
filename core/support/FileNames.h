#pragma once
// File names made from text a person typed (a lesson's title): the saved video in the exports
// folder, its ".lesson-id" sidecar and the scratchpad picture beside it all start from the same
// base, so they line up in a file manager.
//
// A base is safe as one name on Linux and on FAT/exFAT drives: "/" and ":" become "-", and so do
// control characters, the characters FAT refuses (< > " \ | ? *) and bytes that are not UTF-8;
// leading dots go (no hidden files, never "." or ".."); the result is cut at a character
// boundary to `maxLessonFileBaseBytes`, so the longest name derived from it — the sidecar of a
// numbered video, "<base> (id8-N).mp4.lesson-id" with N up to six digits — still fits the
// 255-byte limit of a name. Pure functions; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace glyphory {

// 255 − " (12345678-" − six count digits − ").mp4" − ".lesson-id".
inline constexpr std::size_t maxLessonFileBaseBytes = 255 - 11 - 6 - 5 - 10;

// `text` without leading and trailing white space and line breaks (Unicode spaces included).
std::string trimmedWhiteSpace(std::string_view text);

// `text` made safe as (the start of) one file name, cut to at most `maxBytes` bytes.
std::string safeFileNameText(std::string_view text, std::size_t maxBytes = maxLessonFileBaseBytes);

// The base of a lesson's exported files: the title trimmed when that leaves something, else the
// name as it is; made safe; the lesson id's text when nothing is left.
std::string lessonFileBase(
    const std::optional<std::string>& title, const std::string& name, const std::string& lessonIDText);

} // namespace glyphory
