#pragma once
// Finishing operations on movies the renderer has already written: joining part movies end to
// end, and shortening a movie to its first seconds. Video packets are copied as they are (no
// re-encode). The narration becomes one continuous AAC track with no encoder priming or gaps at
// the joins: its packets are copied as they are when the parts line up (each later part's audio
// starting early on the first part's frame grid, see audioLeadInFrames, as the renderer writes
// it) and a trim cuts a movie's own packets; otherwise it is decoded and encoded afresh, and a
// part without audio gets silence for its stretch.
//
// Neither touches its destination until the new movie is complete: the work file is an
// AtomicOutputFile beside it, renamed over it, so a failure leaves the old file as it was and no
// work file behind; work files that killed runs left in that folder are removed first.
//
// Any thread; the calls share no state and may run side by side on different files.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace glyphory {

// Joins `parts` in order into an MPEG-4 movie at `destination`: each part's first video track
// and, when it has one, its first audio track, cut at the part's video end. Parts must share
// one video format (codec, size and codec configuration), as our renders of one lesson do.
// Throws RenderError ("stitch: no parts", "stitch: <name> has no video track",
// "stitch: cannot insert <name>: …", "stitch failed: …") or the error of opening a part.
void stitchMovies(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& destination);

// Keeps the first `seconds` of `movie`, exact to a video frame for movies without frame
// reordering (what the writer makes). A length past the end keeps the whole movie.
// Throws RenderError ("trim failed: …") or the error of opening the movie; the movie is then
// unchanged.
void trimMovie(const std::filesystem::path& movie, double seconds);

// How many sample frames (48 kHz) early the narration of a movie starts when its video continues
// another movie from sample frame `startFrame` of their joined timeline: back to the earlier
// movie's AAC frame grid with a few frames to warm the encoder up, so that stitchMovies can join
// their audio packets as they are instead of decoding and encoding it again. 0 at the start.
int64_t audioLeadInFrames(int64_t startFrame);

} // namespace glyphory
