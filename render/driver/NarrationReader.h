#pragma once
// Streams a render's narration timeline (NarrationMix) into the composite movie's AAC track as
// 48 kHz stereo float, never more than the writing loop allows ahead of the written video,
// cutting it where the video ends.
//
// Threads: pump(), cutAudio() and awaitCompletion() may come from any thread; they run one at a
// time under the reader's pump lock (the writing loop pumps from the writer thread, the driver
// cuts and drains at the end). cancel() may come from any thread at any time and never waits for
// a pump. Memory: the mixer streams; at most one block of samples is held back.

#include "core/support/Clock.h"
#include "render/media/AudioTimeline.h"
#include "render/pipeline/FrameSink.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace glyphory {

class AudioInput;
namespace media {
class AudioMixer;
}

class NarrationReader final : public NarrationFeed {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int64_t kBlockFrames = 1024;
    // Seconds without appended audio before the drain counts as stalled, and once cancelled.
    static constexpr double kStallSeconds = 120;
    static constexpr double kCancelledStallSeconds = 10;

    // `input` belongs to the composite pass and must outlive the reader. The timeline's first
    // sample frames, as many as the input's lead-in, play before the movie's start; output times
    // below count from the movie's start.
    NarrationReader(
        const media::AudioTimeline& timeline, AudioInput& input, const Clock& clock = Clock::system());
    ~NarrationReader() override;

    // NarrationFeed: appends every block that starts before `seconds` of output time.
    void pump(double seconds) override;
    void cancel() override { cancel(nullptr); }
    // Records the first non-null error and ends the pump; the audio input is then never finished.
    void cancel(std::exception_ptr error);

    // Sets the end of the audio (output seconds) and pumps to it; blocks starting at or after it
    // are dropped and the input is finished.
    void cutAudio(double seconds);
    // Pumps until the timeline or the cut is reached. Throws `checkWriter`'s error, the pump's
    // failure, or RenderError::failed "export stalled: no audio appended for N seconds"; once
    // `cancelled` is asked, a shorter stall ends it with "render cancelled".
    void awaitCompletion(const std::function<void()>& checkWriter, std::stop_token cancelled = {});

    bool finished() const;
    int64_t appendedFrames() const;

private:
    void pumpLocked(double limit);
    void finish(bool markInput);

    AudioInput& m_input;
    const Clock& m_clock; // outlives the reader
    const int64_t m_leadIn;

    mutable std::mutex m_pumpLock; // guards everything below except the cancel state
    std::unique_ptr<media::AudioMixer> m_mixer;
    bool m_finished = false;
    std::exception_ptr m_failure;
    std::optional<double> m_audioCut;
    int64_t m_appendedFrames = 0;
    std::vector<float> m_held; // a block read but not yet appended
    int64_t m_heldStart = 0; // its first sample frame
    int64_t m_heldFrames = 0;

    mutable std::mutex m_gateLock; // guards m_cancellationError
    std::exception_ptr m_cancellationError;
    std::atomic<bool> m_cancelled { false };
};

} // namespace glyphory
