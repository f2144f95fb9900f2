#pragma once
// Joins a lesson's narration segments into one WAVE file on the export time line: 48 kHz,
// mono, signed 16-bit little-endian PCM, starting at lesson time `t0` and lasting exactly
// round(duration × 48000) frames. Each segment is resampled and mixed down to mono and placed at
// its start time; segments are copied, never mixed: where two overlap, the later one in the list
// wins (even where it is silent); gaps stay silent; what lies before t0 or past the end is cut.
//
// Segment paths are relative to the lesson bundle. One that fails the safe relative path rule
// or leads outside the bundle through a symbolic link is passed over, as is one whose start
// time lies beyond any frame position (it could not be placed anywhere).
//
// Synchronous and blocking, on the caller's thread; no state survives a call.

#include "core/lesson/Sources.h"
#include "core/support/Error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace glyphory {

// The joiner's own refusals; decoding and file errors are passed on as they come.
class NarrationJoinError : public Error {
public:
    using Error::Error;
    static constexpr const char* invalidDuration = "Invalid narration duration or output format";
    static constexpr const char* noConverter = "Unable to create narration audio converter";
    static constexpr const char* conversionFailed = "Narration audio conversion failed";
};

namespace NarrationJoiner {

inline constexpr int sampleRate = 48000;
// A RIFF file's sizes are 32-bit: the header's 36 bytes and the samples must fit in 4 GiB.
inline constexpr std::int64_t maxFrames = (std::int64_t(0xFFFFFFFF) - 36) / 2;

// The earliest segment start; none for no segments.
std::optional<double> startTime(const std::vector<AudioSegment>& segments);

// The latest segment end (start + the file's own length at its own rate) over the segments that
// pass the path checks; none when no segment does. The first file that cannot be opened or read
// fails with its error.
std::optional<double> endTime(const std::vector<AudioSegment>& segments, const std::filesystem::path& bundle);

// Writes the joined narration to `output`. The samples go into an AtomicOutputFile, which takes
// the output's place only after it was written and synced completely; on any
// failure the temporary file is removed and an existing `output` stays as it was. The
// temporaries that killed joins left beside `output` are removed first.
// Throws NarrationJoinError(invalidDuration) when the duration is not finite, rounds to a
// negative frame count or would not fit a RIFF file (checked before anything is opened);
// decoder and file errors otherwise.
void join(const std::vector<AudioSegment>& segments, const std::filesystem::path& bundle,
    const std::filesystem::path& output, double t0, double duration);

} // namespace NarrationJoiner

} // namespace glyphory
