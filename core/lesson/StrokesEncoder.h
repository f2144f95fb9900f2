#pragma once
// The text of "strokes.json", keeping each stroke's encoded text from one call to the next so
// that saving a long lesson after one new stroke encodes only that stroke. The result is byte for
// byte what encodeStrokes() gives (pretty-printed, keys sorted).
//
// Not thread-safe: one owner at a time (the bundle's saves use theirs under the save lock).
// Memory: the strokes of the last call and their text; strokes absent from a call are dropped.

#include "core/lesson/Ink.h"

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace glyphory {

class StrokesEncoder {
public:
    // Throws json::JsonError (with the stroke's index in its path) when a stroke cannot be
    // written; the kept texts are then those of the previous call.
    std::string encode(const std::vector<Stroke>& strokes);
    // The same for strokes held elsewhere (a live session's shared strokes); none may be null.
    std::string encode(std::span<const Stroke* const> strokes);

private:
    struct Entry {
        Stroke stroke;
        std::string text; // as an element of the pretty array, indented one level
    };
    std::unordered_map<Uuid, Entry> m_entries;
};

} // namespace glyphory
