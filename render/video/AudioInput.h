#pragma once
// The AAC narration track of a composite movie pass. Fed from one thread (the narration
// reader's); it encodes on the caller's thread and hands packets to its pass's container.

#include "core/media/FFmpeg.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace glyphory {

class AacEncoder;
class WriterHalf;

// The narration track of a composite pass: 48 kHz stereo float in, AAC out.
class AudioInput {
public:
    explicit AudioInput(WriterHalf& half);
    ~AudioInput();

    // True while the pass is writing and the input has not been finished.
    bool isReadyForMoreMediaData() const;
    // `frames` sample frames (2 floats each) that start at sample frame `startFrame` of the
    // movie. A start after what was appended so far is preceded by silence; samples before it
    // (an overlap) are dropped. Returns false when refused: the input is finished, the pass is
    // not writing, the start is negative, or encoding failed (the pass has then failed).
    bool append(const float* interleaved, int64_t frames, int64_t startFrame);
    // The first `frames` sample frames appended play before the movie's start: they only warm
    // the encoder up and MPEG-4's edit list hides them. Set before the pass starts.
    void setLeadIn(int64_t frames) { m_leadIn = frames; }
    int64_t leadIn() const { return m_leadIn; }
    // Ends the track. Later appends are refused.
    void markAsFinished();
    bool isFinished() const;

private:
    friend class WriterHalf;
    void start(AVFormatContext* output);
    void finishForClose();

    WriterHalf& m_half;
    int64_t m_leadIn = 0; // set before the pass starts, only read after
    mutable std::mutex m_lock; // guards everything below
    std::unique_ptr<AacEncoder> m_encoder;
    AVStream* m_stream = nullptr;
    bool m_finished = false;
};

} // namespace glyphory
