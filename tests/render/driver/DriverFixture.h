#pragma once
// Lessons for the renderer's end-to-end tests, made by glyphoryctl sample-lesson (the same
// generator scripts/run uses), and ffprobe/ffmpeg readings of what a render wrote.

#include "tests/support/TestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace glyphory::test {

// A fresh bundle of the given kind ("tour" or "sync") and length under `parent`.
std::filesystem::path sampleLesson(const std::filesystem::path& parent, const std::string& kind,
    double seconds, const std::string& name = "Sample");

struct StreamInfo {
    std::string codec;
    std::string pixelFormat;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    long long frames = 0; // decoded and counted
};
// The first stream of a type ("v" or "a") of a movie; codec empty when there is none.
StreamInfo probeStream(const std::filesystem::path& movie, const std::string& type);

// Lines of an ffmpeg run's standard error (filters that log, like silencedetect).
std::string ffmpegLog(const std::vector<std::string>& args);

} // namespace glyphory::test
