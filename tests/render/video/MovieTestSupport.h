#pragma once
// Helpers of the video tests: frames drawn by code, movies written through the real writer,
// and what ffprobe / ffmpeg say about the result.

#include "render/video/VideoWriter.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace glyphory::test {

// Fills a buffer with a moving gradient plus per-frame noise (so the encoder needs real bits).
void drawTestFrame(PixelBuffer& buffer, int64_t frame, bool noise);
// Premultiplied BGRA of one colour over the whole buffer.
void fillPremultiplied(PixelBuffer& buffer, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// Interleaved stereo float: a 440 Hz tone on the left, 660 Hz on the right.
std::vector<float> toneSamples(int64_t firstFrame, int64_t frames);

struct MovieRecipe {
    WriterCanvas canvas { 320, 240, 30, 1 };
    WriterKind kind = WriterKind::h264;
    int frames = 30;
    bool audio = false;
    bool noise = false;
};

// Writes a whole movie through VideoWriter (composite pass, or the ink pass for alpha kinds)
// with a tone as narration when asked. Throws what the writer throws.
void writeMovie(const std::filesystem::path& path, const MovieRecipe& recipe);

// ffprobe -show_streams -show_format -count_frames as JSON.
nlohmann::json probe(const std::filesystem::path& movie);
const nlohmann::json* streamOf(const nlohmann::json& probed, const std::string& type);
// Presentation times (seconds) of the video packets flagged as key frames, and of all of them.
std::vector<double> videoKeyFrameTimes(const std::filesystem::path& movie);
std::vector<double> videoPacketTimes(const std::filesystem::path& movie);
// Decodes the first video frame to RGBA bytes (what a player would show, straight alpha).
std::vector<uint8_t> decodeFirstFrameRgba(const std::filesystem::path& movie, int width, int height);

// Root-mean-square level of the decoded audio between two times (mono mix, 48 kHz).
double audioLevel(const std::filesystem::path& movie, double from, double to);

// The message of what `f` throws, or "(nothing thrown)".
std::string messageOf(const std::function<void()>& f);

// Folder entries whose names start with `prefix`.
std::vector<std::string> filesStartingWith(const std::filesystem::path& folder, const std::string& prefix);

} // namespace glyphory::test
