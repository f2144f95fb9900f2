#pragma once
// strokes.json read and written straight between its text and the stroke values, with no JSON
// tree in between: a long lesson holds hundreds of thousands of points, and building a tree of
// them cost more than the parsing and formatting themselves. The results are the strict kit's
// own: the same values and the same bytes (pretty, keys sorted, "/" written "\/"). Whatever
// the kit would refuse is left to it, so that every error keeps its sentence and its place.
// Any thread.

#include "core/lesson/Ink.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphory {

// The strokes of a strokes.json text, or nullopt when the text is to be read through the kit
// instead: anything it refuses, and the few forms it reads by rules of its own (a "\u" escape,
// a "-0", a repeated key).
std::optional<std::vector<Stroke>> readStrokesDirectly(std::string_view text);

// Appends one stroke as an element of the pretty array: indented one level, without the
// separator. False, with `out` as it was, when the kit's writer would refuse the stroke (a
// number that is not finite, text that is not UTF-8).
bool appendStrokeElement(std::string& out, const Stroke& stroke);

// The whole text of strokes.json, or nullopt when the kit's writer would refuse a stroke (it
// then words the error).
std::optional<std::string> writeStrokesDirectly(const std::vector<Stroke>& strokes);

// Reserves room for a big text (the whole strokes.json), asking the kernel for huge pages
// where it allows them: fresh memory for a 100 MB text is otherwise mapped 4 KiB at a time,
// which here costs more than writing the text. A hint only; small texts are reserved as usual.
void reserveBigText(std::string& text, std::size_t size);

} // namespace glyphory
