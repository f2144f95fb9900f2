#pragma once
// The byte form of a structured export document, as the outside editor reads it: one UTF-8 JSON
// text, compact (no whitespace between tokens), the keys of every object in ascending byte
// order, "/" inside strings written as "\/". Which keys are written, left out or written as
// null follows the document's rules (each writer in SPVJson.cpp states its own).
//
// Pure functions, any thread.

#include "export/structured/SPVDocument.h"

#include <string>

namespace glyphory {

// The document's bytes. A number that is not finite fails the whole write with a
// json::JsonError whose path names the value ("strokes[3].points[7][1]"); nothing is returned.
std::string encodeDocument(const SPVDocument& document);

} // namespace glyphory
