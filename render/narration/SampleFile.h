#pragma once
// The decoded narration timeline that pen-tap suppression works on: raw 32-bit float samples,
// little-endian, interleaved frame by frame, no header, at 48000 frames per second. Frame n
// plays at the lesson start time + n / 48000 s. A whole lesson never sits in memory: the
// timeline lives in a file in a temporary folder and is read back in bounded pieces.
//
// A SampleFile owns its read descriptor (closed on destruction) but not the file: the folder
// holding it is removed by whoever made the folder. Reads use pread, so one object may be read
// from several threads, though pen-tap suppression reads it from one.

#include "core/lesson/Sources.h"
#include "core/support/Error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace glyphory {

// A failure of pen-tap suppression; what() is the text the fallback warning carries.
class WritingNoiseError : public Error {
public:
    using Error::Error;
};

// The work was cancelled by its caller; never shown to anyone.
class WritingNoiseCancelled : public Error {
public:
    WritingNoiseCancelled()
        : Error("Pen-tap suppression was cancelled.")
    { }
};

inline void throwIfCancelled(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw WritingNoiseCancelled();
}

class SampleFile {
public:
    static constexpr int sampleRate = 48000;

    // Opens an existing workspace file; its frame count comes from its size, whose tail of a
    // partial frame is ignored. Throws WritingNoiseError.
    static SampleFile open(const std::filesystem::path& path, int channels);

    SampleFile(SampleFile&& other) noexcept;
    SampleFile& operator=(SampleFile&& other) noexcept;
    SampleFile(const SampleFile&) = delete;
    SampleFile& operator=(const SampleFile&) = delete;
    ~SampleFile();

    std::int64_t frames() const { return m_frames; }
    int channels() const { return m_channels; }

    // One array per channel of `count` samples from `frame` on. Throws "mix workspace read
    // failed at frame N" when the file holds fewer.
    std::vector<std::vector<float>> read(std::int64_t frame, std::int64_t count) const;
    // Channel 0 alone, or the average of channels 0 and 1.
    std::vector<float> readMono(std::int64_t frame, std::int64_t count) const;
    // Interleaved samples of frames `frame` ..< `frame` + `count`, where frames outside the
    // file read as silence; the analysis frames that hang over either end use it.
    void readPadded(std::int64_t frame, std::int64_t count, float* interleaved) const;

private:
    SampleFile(int fd, std::int64_t frames, int channels)
        : m_fd(fd)
        , m_frames(frames)
        , m_channels(channels)
    { }
    void readRaw(std::int64_t frame, std::int64_t count, float* interleaved) const;

    int m_fd = -1;
    std::int64_t m_frames = 0;
    int m_channels = 1;
};

// Where the segments of a narration land on the decoded timeline.
struct MixLayout {
    double startT = 0; // lesson time of frame 0
    std::int64_t maxFrames = 0; // the lesson's length in frames; nothing is placed beyond it
};

// The mixed-down channel count of a narration file: 1 for mono, 2 for anything wider.
// Throws WritingNoiseError ("<name> has no audio track", or the open failure).
int narrationChannelCount(const std::filesystem::path& file);

// Decodes `segments` (paths relative to `bundle`, each passing the safe-path rule) into a new
// workspace file "mix-<uuid>.f32" in `folder`, resampled to 48 kHz with `channels` channels
// (none: 1 or 2 as the files need). Segments are written over each other in list order, so the
// later one wins where they overlap; gaps stay silent; a segment before frame 0 loses its early
// part. The workspace ends with the last frame any segment placed (never beyond maxFrames).
// Throws WritingNoiseError, or WritingNoiseCancelled between segments; a failure removes the
// workspace file.
SampleFile decodeMix(const std::vector<AudioSegment>& segments, const std::filesystem::path& bundle,
    const MixLayout& layout, std::optional<int> channels, const std::filesystem::path& folder,
    const std::stop_token& stop);

} // namespace glyphory
