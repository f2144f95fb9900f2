#pragma once
// The preview's one mixer: every player feeds it 48 kHz float stereo through a MixerInput, and
// the audio output pulls blocks from it. Its frame counter (frames handed to the output so far)
// is the clock every player shares: a player starts at a mixer frame, ramps its volume at mixer
// frames, and reads its time off the frames the mixer took from it.
//
// Threads: attach and detach on the main thread; render on the output's thread (the "mixer
// thread"), which takes no lock, allocates nothing and logs nothing. A MixerInput's ring is
// written by its player's decode thread alone; reset only while detached and not being written.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace glyphory::preview {

constexpr int kMixerRate = 48000;
constexpr int kMixerChannels = 2;

// One player's feed: a bounded ring of stereo frames, a start frame, a volume ramp and a tap.
class MixerInput {
public:
    // Called on the mixer thread with the player's frames after its volume, in place; must not
    // lock, allocate or log.
    using Tap = std::function<void(float* samples, int frames, std::int64_t mixerFrame)>;

    explicit MixerInput(int capacityFrames = 1 << 15);

    // --- the decode thread ---
    int writableFrames() const;
    // Copies up to `frames` frames in; answers how many fitted.
    int write(const float* samples, int frames);
    // Nothing more follows until reset.
    void markEnd() { m_ended.store(true, std::memory_order_release); }

    // --- the main thread ---
    // Empties the ring and forgets the end and the frames consumed. Only while detached.
    void reset();
    // Plays from mixer frame `frame` on (the frames before it stay silent).
    void start(std::int64_t frame) { m_startFrame.store(frame, std::memory_order_release); }
    void stop() { m_startFrame.store(kNever, std::memory_order_release); }
    bool isStarted() const { return m_startFrame.load(std::memory_order_acquire) != kNever; }
    // Moves the gain linearly to `to` over `length` frames from mixer frame `at` on.
    void rampVolume(float to, std::int64_t at, std::int64_t length);
    // The gain at mixer frame `frame` as scheduled.
    float gainAt(std::int64_t frame) const;
    // Only while detached.
    void setTap(Tap tap) { m_tap = std::move(tap); }

    // --- any thread ---
    // Frames the mixer took from the ring since the last reset.
    std::int64_t consumed() const { return m_consumed.load(std::memory_order_acquire); }
    int bufferedFrames() const;
    bool ended() const { return m_ended.load(std::memory_order_acquire); }
    // The end was marked and every frame before it was taken.
    bool drained() const { return ended() && bufferedFrames() == 0; }
    // Frames of silence played because the ring ran dry while started.
    std::int64_t underruns() const { return m_underruns.load(std::memory_order_relaxed); }
    // A consistent pair read off the last render pass that played this input: the frames taken
    // so far and the mixer frame up to which they were taken. The next frame taken sounds at
    // `throughFrame`, so a player can tell which of its samples a later mixer frame will hold.
    struct Progress {
        std::int64_t consumed = 0;
        std::int64_t throughFrame = 0;
    };
    // None before a pass has played the input since the last reset.
    std::optional<Progress> progress() const;

private:
    friend class PlaybackMixer;
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    // Mixer thread: adds this input's share of the block beginning at mixer frame `first`.
    void mixInto(float* out, int frames, std::int64_t first, float* scratch);

    std::vector<float> m_ring;
    std::int64_t m_capacity; // frames, a power of two
    std::atomic<std::int64_t> m_written { 0 }; // frames, only ever grows (until reset)
    std::atomic<std::int64_t> m_read { 0 };
    std::atomic<bool> m_ended { false };
    std::atomic<std::int64_t> m_consumed { 0 };
    std::atomic<std::int64_t> m_underruns { 0 };
    std::atomic<std::int64_t> m_startFrame { kNever };
    // The last pass's progress, published under a sequence count (odd while being written).
    std::atomic<std::uint32_t> m_progressSeq { 0 };
    std::atomic<std::int64_t> m_progressConsumed { 0 };
    std::atomic<std::int64_t> m_progressThrough { -1 };
    // The ramp, published as a whole under a sequence count (odd while being written).
    std::atomic<std::uint32_t> m_rampSeq { 0 };
    std::atomic<float> m_rampFrom { 1 };
    std::atomic<float> m_rampTo { 1 };
    std::atomic<std::int64_t> m_rampStart { 0 };
    std::atomic<std::int64_t> m_rampEnd { 0 };
    Tap m_tap;
};

class PlaybackMixer {
public:
    static constexpr int kMaxInputs = 16;
    static constexpr int kMaxBlock = 4096; // frames mixed in one pass; longer requests loop

    PlaybackMixer();
    PlaybackMixer(const PlaybackMixer&) = delete;
    PlaybackMixer& operator=(const PlaybackMixer&) = delete;

    // Main thread. Adding an input already attached does nothing; false when all slots are taken.
    bool attach(MixerInput* input);
    // Main thread. Returns once no render pass can still touch `input`.
    void detach(MixerInput* input);

    // Output thread: writes `frames` stereo frames into `out` and moves the clock on by them.
    void render(float* out, std::int64_t frames);

    // Frames rendered so far.
    std::int64_t position() const { return m_position.load(std::memory_order_acquire); }
    // What the output holds between the mixer and the ear, in frames; set by the output.
    void setLatencyFrames(std::int64_t frames) { m_latency.store(frames, std::memory_order_release); }
    std::int64_t latencyFrames() const { return m_latency.load(std::memory_order_acquire); }

    // Main thread (with the output): waits up to `seconds` until every started input holds
    // `frames` frames or has reached its end, so a frame-driven output never plays a gap.
    bool waitForInputs(int frames, double seconds) const;

private:
    std::atomic<MixerInput*> m_inputs[kMaxInputs] {};
    std::atomic<std::uint64_t> m_pass { 0 }; // odd while a render pass runs
    std::atomic<std::int64_t> m_position { 0 };
    std::atomic<std::int64_t> m_latency { 0 };
    std::vector<float> m_scratch;
};

} // namespace glyphory::preview
