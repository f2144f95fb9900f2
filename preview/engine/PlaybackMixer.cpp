/*
 * Sums the stereo feeds of the attached inputs into the output's buffer and counts the rendered
 * frames as a shared clock. A decode thread fills an input's ring with write; render walks the
 * slots on the output's thread, where mixInto takes frames out, applies the volume ramp, calls the
 * tap and adds the result. Outside reset, the writer alone moves the written count and the mixer
 * alone the read count, so the ring needs no lock. The ramp and the progress span several atomics
 * each, so a sequence count guards each of them.
 */
#include "preview/engine/PlaybackMixer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace glyphory::preview {

namespace {

// Doubles from 1024 until n fits, so 1500 gives 2048 and 1024 stays as it is. The ring relies on a
// power of two because it finds a position with & (m_capacity - 1).
std::int64_t powerOfTwoAtLeast(std::int64_t n)
{
    std::int64_t p = 1024;
    while (p < n)
        p <<= 1;
    return p;
}

} // namespace

MixerInput::MixerInput(int capacityFrames)
    : m_capacity(powerOfTwoAtLeast(std::clamp(capacityFrames, 1024, 1 << 20)))
{
    // Sized here rather than in the initialiser list because m_ring is declared before m_capacity
    // and is therefore initialised first.
    m_ring.resize(std::size_t(m_capacity) * kMixerChannels);
}

// The acquire on m_read pairs with the release in mixInto, so space counts as free only once its
// old frames were copied out.
int MixerInput::writableFrames() const
{
    return int(
        m_capacity - (m_written.load(std::memory_order_relaxed) - m_read.load(std::memory_order_acquire)));
}

int MixerInput::bufferedFrames() const
{
    return int(m_written.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire));
}

int MixerInput::write(const float* samples, int frames)
{
    const std::int64_t w = m_written.load(std::memory_order_relaxed);
    const int n = std::min(frames, writableFrames());
    for (int done = 0; done < n;) {
        // Splits the copy where the ring wraps. With capacity 1024, w = 1000 and n = 100, the
        // first run puts 24 frames at 1000 and the second puts 76 at 0.
        const std::int64_t at = (w + done) & (m_capacity - 1);
        const int run = int(std::min<std::int64_t>(n - done, m_capacity - at));
        std::memcpy(m_ring.data() + at * kMixerChannels, samples + std::size_t(done) * kMixerChannels,
            std::size_t(run) * kMixerChannels * sizeof(float));
        done += run;
    }
    // Published after the copy, so the mixer never counts on samples that are not in the ring yet.
    m_written.store(w + n, std::memory_order_release);
    return n;
}

// Leaves the input stopped, so start must be called again afterwards. The volume ramp and the tap
// survive.
void MixerInput::reset()
{
    m_written.store(0, std::memory_order_relaxed);
    m_read.store(0, std::memory_order_relaxed);
    m_ended.store(false, std::memory_order_relaxed);
    m_consumed.store(0, std::memory_order_relaxed);
    m_underruns.store(0, std::memory_order_relaxed);
    m_progressConsumed.store(0, std::memory_order_relaxed);
    m_progressThrough.store(-1, std::memory_order_relaxed);
    m_startFrame.store(kNever, std::memory_order_release);
}

std::optional<MixerInput::Progress> MixerInput::progress() const
{
    for (;;) {
        const std::uint32_t seq = m_progressSeq.load(std::memory_order_acquire);
        if (seq & 1)
            continue; // the mixer thread is between two stores
        const Progress p { m_progressConsumed.load(std::memory_order_relaxed),
            m_progressThrough.load(std::memory_order_relaxed) };
        // A changed count means a pass published in between and the two values may not belong
        // together, so read both again.
        if (m_progressSeq.load(std::memory_order_acquire) != seq)
            continue;
        if (p.throughFrame < 0)
            return std::nullopt;
        return p;
    }
}

void MixerInput::rampVolume(float to, std::int64_t at, std::int64_t length)
{
    // Read before the count turns odd, because gainAt would spin forever on a write that this same
    // thread has open. A fade from 1 to 0 over 100 frames, interrupted at its frame 50, continues
    // from 0.5 without a jump.
    const float from = gainAt(at);
    m_rampSeq.fetch_add(1, std::memory_order_acq_rel);
    m_rampFrom.store(from, std::memory_order_relaxed);
    m_rampTo.store(to, std::memory_order_relaxed);
    m_rampStart.store(at, std::memory_order_relaxed);
    m_rampEnd.store(at + std::max<std::int64_t>(0, length), std::memory_order_relaxed);
    m_rampSeq.fetch_add(1, std::memory_order_acq_rel);
}

float MixerInput::gainAt(std::int64_t frame) const
{
    for (;;) {
        const std::uint32_t seq = m_rampSeq.load(std::memory_order_acquire);
        if (seq & 1)
            continue; // a write is under way; it takes a handful of stores
        const float from = m_rampFrom.load(std::memory_order_relaxed);
        const float to = m_rampTo.load(std::memory_order_relaxed);
        const std::int64_t start = m_rampStart.load(std::memory_order_relaxed);
        const std::int64_t end = m_rampEnd.load(std::memory_order_relaxed);
        if (m_rampSeq.load(std::memory_order_acquire) != seq)
            continue;
        // The end is tested first, so a ramp of length 0 takes its new value at its own start
        // frame and the division below never meets end equal to start.
        if (frame >= end)
            return to;
        if (frame <= start)
            return from;
        return from + (to - from) * float(double(frame - start) / double(end - start));
    }
}

void MixerInput::mixInto(float* out, int frames, std::int64_t first, float* scratch)
{
    const std::int64_t startFrame = m_startFrame.load(std::memory_order_acquire);
    if (startFrame >= first + frames)
        return;
    // A start inside the block leaves its head untouched: with first = 4096, frames = 512 and
    // startFrame = 4196, offset is 100 and 412 frames are wanted.
    const int offset = int(std::max<std::int64_t>(0, startFrame - first));
    const int wanted = frames - offset;
    const std::int64_t r = m_read.load(std::memory_order_relaxed);
    const int n = std::min(wanted, bufferedFrames());
    for (int done = 0; done < n;) {
        const std::int64_t at = (r + done) & (m_capacity - 1);
        const int run = int(std::min<std::int64_t>(n - done, m_capacity - at));
        std::memcpy(scratch + std::size_t(done) * kMixerChannels, m_ring.data() + at * kMixerChannels,
            std::size_t(run) * kMixerChannels * sizeof(float));
        done += run;
    }
    // Hands the space back to the writer, so it must follow the copy into scratch.
    m_read.store(r + n, std::memory_order_release);
    const std::int64_t consumed = m_consumed.fetch_add(n, std::memory_order_acq_rel) + n;
    m_progressSeq.fetch_add(1, std::memory_order_acq_rel);
    m_progressConsumed.store(consumed, std::memory_order_relaxed);
    // Covers the whole block even after an underrun: the gap is not made up, and the next frame
    // taken sounds where the next block begins.
    m_progressThrough.store(first + frames, std::memory_order_relaxed);
    m_progressSeq.fetch_add(1, std::memory_order_acq_rel);
    if (n < wanted && !ended())
        m_underruns.fetch_add(wanted - n, std::memory_order_relaxed);
    if (n == 0)
        return;

    const std::int64_t at = first + offset;
    const float g0 = gainAt(at);
    const float g1 = gainAt(at + n);
    // The ramp is linear, so equal gains at both ends mean a constant gain between them, and a
    // gain of 1 needs no work at all.
    if (g0 == g1) {
        if (g0 != 1.0f)
            for (int i = 0; i < n * kMixerChannels; ++i)
                scratch[i] *= g0;
    } else {
        for (int f = 0; f < n; ++f) {
            const float g = gainAt(at + f);
            scratch[f * kMixerChannels] *= g;
            scratch[f * kMixerChannels + 1] *= g;
        }
    }
    if (m_tap)
        m_tap(scratch, n, at);
    float* dst = out + std::size_t(offset) * kMixerChannels;
    for (int i = 0; i < n * kMixerChannels; ++i)
        dst[i] += scratch[i];
}

PlaybackMixer::PlaybackMixer()
    : m_scratch(std::size_t(kMaxBlock) * kMixerChannels)
{ }

bool PlaybackMixer::attach(MixerInput* input)
{
    // Looks for a duplicate first, since an input in two slots would be drained twice per block.
    for (auto& slot : m_inputs)
        if (slot.load() == input)
            return true;
    for (auto& slot : m_inputs) {
        MixerInput* expected = nullptr;
        if (slot.compare_exchange_strong(expected, input))
            return true;
    }
    return false;
}

void PlaybackMixer::detach(MixerInput* input)
{
    bool found = false;
    for (auto& slot : m_inputs) {
        MixerInput* expected = input;
        found |= slot.compare_exchange_strong(expected, nullptr);
    }
    if (!found)
        return;
    // A pass that began before the slot was cleared may still hold the input: wait it out
    // (one block, a few milliseconds at most).
    const std::uint64_t pass = m_pass.load();
    // An even count means no pass is running, and a later one will find the slot empty. Waiting
    // for any change rather than for an even value is enough, as the count moves on when that pass
    // ends, even if another begins at once.
    if (pass & 1)
        while (m_pass.load() == pass)
            std::this_thread::yield();
}

void PlaybackMixer::render(float* out, std::int64_t frames)
{
    while (frames > 0) {
        // The scratch buffer holds kMaxBlock frames, so a request for 10000 is mixed as 4096, 4096
        // and 1808.
        const int block = int(std::min<std::int64_t>(frames, kMaxBlock));
        m_pass.fetch_add(1);
        std::fill(out, out + std::size_t(block) * kMixerChannels, 0.0f);
        const std::int64_t first = m_position.load(std::memory_order_relaxed);
        for (auto& slot : m_inputs)
            if (MixerInput* input = slot.load())
                input->mixInto(out, block, first, m_scratch.data());
        m_position.store(first + block, std::memory_order_release);
        m_pass.fetch_add(1);
        out += std::size_t(block) * kMixerChannels;
        frames -= block;
    }
}

// Call it on the thread that detaches, because the pass count does not cover these reads of the
// inputs. An input whose start lies in the future counts as started too, and `frames` must fit in
// the rings or the wait runs to its deadline.
bool PlaybackMixer::waitForInputs(int frames, double seconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        bool ready = true;
        for (const auto& slot : m_inputs)
            if (const MixerInput* input = slot.load())
                if (input->isStarted() && !input->ended() && input->bufferedFrames() < frames)
                    ready = false;
        if (ready)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

} // namespace glyphory::preview
