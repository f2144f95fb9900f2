#pragma once
// Splits captured microphone sound into consecutive CAF segments of round(rate × 10) frames
// (rounded up to whole buffers) in a lesson bundle's "audio" folder, named
// "audio-<recording id>-%04d.caf", and publishes the input level at most every 0.05 s.
//
// append() runs on the capture thread; finish() on the owner's thread. One lock guards the
// open file, the numbering, the timeline and the failure text; the level computation and the
// clock read stay outside it, and the callbacks run after it is released, on the appending
// thread (the owner forwards them to wherever they belong).
//
// Time: a buffer carries the estimated session-clock time of its first frame. Segment starts
// follow from the frame count since an anchor; a buffer whose own estimate parts from that count
// by more than 20 ms becomes the new anchor (a dropout, or a drifting device clock).

#include "core/lesson/Sources.h"
#include "core/support/Clock.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace glyphory {

class CafSegmentFile;

class SegmentWriter {
public:
    struct Setup {
        std::filesystem::path directory; // the bundle's "audio" folder, which exists
        double sampleRate = 48000;
        int channels = 1;
        double sessionStart = 0; // session-clock seconds that segment starts are measured from
        std::string recordingID; // upper-case UUID text, new for every start
    };
    struct Callbacks {
        std::function<void(float)> onLevel; // 0…1
        std::function<void(const AudioSegment&)> onSegment; // after the segment's first frames are on disk
        std::function<void(const std::string&)> onWriteError; // the recording's first failure, at once
    };

    SegmentWriter(Setup setup, const Clock& clock, Callbacks callbacks);
    ~SegmentWriter();
    SegmentWriter(const SegmentWriter&) = delete;
    SegmentWriter& operator=(const SegmentWriter&) = delete;

    // One captured buffer of `frames` interleaved float frames whose first frame was captured at
    // `captureTime` (session-clock seconds). Never throws: a failure loses this buffer, is kept
    // for finish() and closes the segment, so the next buffer opens a new one.
    void append(const float* interleaved, std::size_t frames, double captureTime);

    // Closes the open segment and refuses every later buffer (one still being delivered opens
    // nothing). Returns the last failure's text, leaving none behind.
    std::optional<std::string> finish();

    std::uint32_t segmentFrames() const { return m_segmentFrames; }

    // Root mean square of channel 0, summed in single precision in sample order; 0 for no frames.
    static float rmsLevel(const float* interleaved, std::size_t frames, int channels);

private:
    const Setup m_setup;
    const Clock& m_clock;
    const Callbacks m_callbacks;
    const std::uint32_t m_segmentFrames;

    std::mutex m_lock;
    // guarded by m_lock:
    std::unique_ptr<CafSegmentFile> m_file;
    std::int64_t m_nextIndex = 0;
    std::uint64_t m_framesInSegment = 0;
    double m_lastLevelAt = 0;
    std::optional<std::string> m_errorMessage;
    bool m_errorReported = false;
    bool m_stopped = false;
    bool m_anchored = false;
    double m_anchorTime = 0;
    std::uint64_t m_framesSinceAnchor = 0;
};

} // namespace glyphory
