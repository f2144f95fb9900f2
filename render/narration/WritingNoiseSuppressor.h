#pragma once
// Pen-tap suppression: turns a lesson's narration into one cleaned 48 kHz float WAV in which a
// short frequency-dependent dip (20 to 35 dB, about 80 ms) is cut at every pen touch-down and
// lift, and gentler dips while the pen writes. The moments come from the strokes, moved by one
// lag measured in the recording. It runs before loudness normalisation.
//
// The result is cached in the lesson bundle as "tap-reduced/mix-<16 hex digits>.wav", keyed by
// the segments (place, file size and date), the lesson's start and length and every kept
// stroke's id, pen and points; a later call with the same inputs returns it without work.
// Files whose key no longer matches are left alone. The file starts at the lesson start and
// ends where the last narration ends (never past the lesson's end), 32-bit float at 48 kHz with
// one or two channels as the narration files have.
//
// Threads: every function runs on the calling thread and may block for a long time (decoding,
// analysis, resynthesis); call it from a worker thread, never the main thread. Concurrent calls
// for the same lesson each compute their file; the first to finish keeps its file in place.
// Cancellation: through the stop token, checked before each segment, each 100 ms level block
// and each 30 s piece. Work files live in "glyphory-tap-<uuid>" in the temporary folder and are
// removed whatever happens; no file is ever left under the final name half-written.

#include "core/lesson/Ink.h"
#include "core/lesson/Sources.h"
#include "render/narration/SampleFile.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace glyphory {

struct WritingNoiseSuppressor {
    // Lessons longer than this are taken for a broken length rather than decoded.
    static constexpr double maxDurationSeconds = 24 * 3600.0;

    // The segments to play instead of `narration`: one segment "tap-reduced/mix-<key>.wav" at
    // `startT`, or `narration` itself when there is nothing to do, on cancellation (silently)
    // and on any failure (after the line "glyphory-render: warning: writing-noise suppression
    // failed: <reason> — muxing the plain narration" on standard error). Never throws.
    //   narration: the segments to clean (the caller passes those whose files exist);
    //   allSegments: every narration segment of the lesson (none: the same as `narration`);
    //     the clicks are measured on them, so a missing one makes the whole call fall back;
    //   strokes: every stroke of the lesson (pointer and empty strokes are ignored);
    //   startT, duration: the lesson's span on its clock, in seconds.
    static std::vector<AudioSegment> process(const std::vector<AudioSegment>& narration,
        const std::optional<std::vector<AudioSegment>>& allSegments, const std::filesystem::path& bundle,
        const std::vector<Stroke>& strokes, double startT, double duration, std::stop_token stop = {});

    // 16 lower-case hex digits of a SHA-256 over the inputs that decide the result.
    static std::string cacheKey(const std::vector<AudioSegment>& keySegments,
        const std::filesystem::path& bundle, const std::vector<Stroke>& kept, double startT, double duration);

    // Decodes, measures the lag and writes the cleaned file at `destination`. Throws
    // WritingNoiseError, WritingNoiseCancelled or another glyphory::Error.
    static void makeReducedMix(const std::vector<AudioSegment>& narration,
        const std::vector<AudioSegment>& allSegments, const std::filesystem::path& bundle,
        const std::vector<Stroke>& kept, double startT, double duration,
        const std::filesystem::path& destination, const std::stop_token& stop);

    // Writes `mix` with the dips of `kept` (stroke times minus `offset`) to `destination` as a
    // float WAV (RF64 past 4 GB), through a temporary file beside it; an existing destination
    // wins over this result. Throws; a failure removes the temporary file.
    static void writeReduced(const SampleFile& mix, const std::vector<Stroke>& kept,
        const std::filesystem::path& destination, double offset, const std::stop_token& stop);
};

} // namespace glyphory
