#pragma once
// The renderer's warning lines on standard error. Narration problems never fail a render; they
// degrade to plainer audio and say so here, where a person running a render from a terminal
// (or a log collector) sees it.

#include <string_view>

namespace glyphory {

inline constexpr std::string_view kRenderWarningPrefix = "glyphory-render: warning: ";

// Writes "glyphory-render: warning: " + message + "\n" to standard error in one write, so lines
// from concurrent renders never interleave inside a line. Any thread; never throws.
void renderWarning(std::string_view message);

} // namespace glyphory
