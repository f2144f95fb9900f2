#pragma once
// The copy of a lesson's scratchpad picture put beside every video exported from it:
// "<base> Scratchpad.png" in the video's folder, the base made from the lesson's title as for
// the saved video (lessonFileBase, core/support/FileNames.h).
//
// Blocks while the scratchpad is brought up to date (ScratchpadSnapshot::url): off the main
// thread.

#include <filesystem>

namespace glyphory {

// Writes the picture atomically beside `video`, replacing a file of that name; does nothing
// when the lesson has no scratchpad. Throws the snapshot's, the project read's or the file
// system's error.
void scratchpadPNGExport(const std::filesystem::path& bundle, const std::filesystem::path& video);

} // namespace glyphory
