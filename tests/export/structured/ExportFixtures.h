#pragma once
// Media for the structured export tests, made with the outside tools (ffmpeg, ImageMagick) so
// that our own writers are not checked against themselves.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace glyphory::test {

// Audio from an ffmpeg aevalsrc expression per channel ("0.5", "sin(2*PI*440*t)"), written with
// the encoder the extension implies (.wav: 16-bit PCM, .m4a: AAC). Throws when ffmpeg fails.
void makeAudio(const std::filesystem::path& file, const std::string& expression, double seconds, int rate,
    int channels = 1);

// The samples of a mono 16-bit PCM WAVE file, read by hand from its "data" chunk.
std::vector<std::int16_t> readWaveSamples(const std::filesystem::path& file);

// "key=value" lines of ffprobe about the first audio stream (codec_name, sample_rate,
// channels, duration_ts).
std::string probeAudio(const std::filesystem::path& file);

// Hex SHA-256 of a file.
std::string sha256(const std::filesystem::path& file);

} // namespace glyphory::test
