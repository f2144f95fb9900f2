#pragma once
// The quick level of the raw narration: one pass over a narration file measures its integrated
// loudness (NarrationNormalizer's meter) and its sample peak, and gives the linear gain that
// brings it to -16 LUFS (boost at most +30 dB) without lifting the peak over 0 dBFS: the raw
// narration plays without a limiter, so a quiet take with a click must not clip.
//
// Stateless; any thread. Meant for a worker: a pass is as long as one decode of the file.

#include <filesystem>
#include <stop_token>

namespace glyphory::preview {

namespace NarrationLoudness {

// The gain of a measured file: NarrationNormalizer::makeupGain, lowered so that peak × gain ≤ 1.
// 1 for a loudness that is not finite (silence) or a peak that is not positive.
float gainFor(double loudness, float peak);

// The gain of the file at `file`; 1.0 on every failure (unreadable, empty, more than two
// channels, cancelled through `stop`).
float gain(const std::filesystem::path& file, std::stop_token stop = {});

} // namespace NarrationLoudness

} // namespace glyphory::preview
