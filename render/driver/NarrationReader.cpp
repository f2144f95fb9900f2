/*
 * Moves mixed narration from an AudioMixer into an AudioInput, one block of at most 1024 frames at
 * a time. A block is read, held, and appended once the input is ready and the limit allows it, so
 * a pump that stops early loses no samples. Cancelling only raises a flag, which the next pump
 * turns into the finished state. Failures inside a pump are stored and thrown later, from
 * awaitCompletion().
 */
#include "render/driver/NarrationReader.h"

#include "render/media/AudioMixer.h"
#include "render/video/AudioInput.h"
#include "render/video/RenderError.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace glyphory {

NarrationReader::NarrationReader(const media::AudioTimeline& timeline, AudioInput& input, const Clock& clock)
    : m_input(input)
    , m_clock(clock)
    , m_leadIn(input.leadIn())
    , m_mixer(std::make_unique<media::AudioMixer>(timeline, media::AudioFormat { kSampleRate, 2 }))
{ }

NarrationReader::~NarrationReader() = default;

// Called with m_pumpLock held. Failures and cancellation pass false, and a cancel that arrives
// just before a normal end also leaves the input unmarked.
void NarrationReader::finish(bool markInput)
{
    if (markInput && !m_cancelled.load())
        m_input.markAsFinished();
    m_finished = true;
    m_held.clear();
    m_heldFrames = 0;
}

void NarrationReader::pump(double seconds)
{
    std::lock_guard lock(m_pumpLock);
    pumpLocked(seconds);
}

void NarrationReader::pumpLocked(double limit)
{
    if (m_finished)
        return;
    if (m_cancelled.load()) {
        // The gate lock is taken inside the pump lock, while cancel() takes the gate lock alone,
        // so the two cannot deadlock. A cancel without an error leaves m_failure null, and
        // awaitCompletion() then returns normally.
        std::lock_guard gate(m_gateLock);
        m_failure = m_cancellationError;
        finish(false);
        return;
    }
    while (m_input.isReadyForMoreMediaData()) {
        if (m_cancelled.load())
            return; // the next pump records the cancellation
        // A block held back by an earlier pump is tried again before anything new is read. The
        // position is taken before the read, so it names the block's first frame.
        if (m_heldFrames == 0) {
            m_heldStart = m_mixer->position();
            m_held.resize(size_t(kBlockFrames) * 2);
            int64_t n = 0;
            try {
                n = m_mixer->read(m_held.data(), kBlockFrames);
            } catch (...) {
                m_failure = std::current_exception();
                finish(false);
                return;
            }
            if (n <= 0) {
                finish(true);
                return;
            }
            m_heldFrames = n;
        }
        // Negative during the lead-in: with 2048 lead-in frames the first block starts at -2048 /
        // 48000, about -0.043 s, and so passes even a limit of 0.
        const double t = double(m_heldStart - m_leadIn) / kSampleRate;
        // Blocks are kept or dropped whole. With no lead-in and a cut at 1 s, the block at frame
        // 47104 (0.981 s) is appended in full and the one at 48128 (1.003 s) ends the audio.
        if (m_audioCut && t >= *m_audioCut) {
            finish(true);
            return;
        }
        if (t >= limit)
            return;
        if (!m_input.append(m_held.data(), m_heldFrames, m_heldStart)) {
            m_failure = std::make_exception_ptr(RenderError::failed("audio append rejected"));
            finish(false);
            return;
        }
        m_appendedFrames += m_heldFrames;
        m_heldFrames = 0;
    }
}

void NarrationReader::cutAudio(double seconds)
{
    std::lock_guard lock(m_pumpLock);
    m_audioCut = seconds;
    // If the input stops being ready before the cut is reached, the stored cut still applies to
    // the later pumps of awaitCompletion().
    pumpLocked(std::numeric_limits<double>::infinity());
}

void NarrationReader::cancel(std::exception_ptr error)
{
    {
        std::lock_guard gate(m_gateLock);
        if (error && !m_cancellationError)
            m_cancellationError = error;
    }
    // Raised after the error is stored, so a pump that sees the flag also finds the error.
    m_cancelled.store(true);
}

bool NarrationReader::finished() const
{
    std::lock_guard lock(m_pumpLock);
    return m_finished;
}

int64_t NarrationReader::appendedFrames() const
{
    std::lock_guard lock(m_pumpLock);
    return m_appendedFrames;
}

void NarrationReader::awaitCompletion(const std::function<void()>& checkWriter, std::stop_token taskCancelled)
{
    double lastProgress = m_clock.uptime();
    int64_t lastFrames = appendedFrames();
    for (;;) {
        if (finished())
            break;
        if (checkWriter)
            checkWriter();
        pump(std::numeric_limits<double>::infinity());
        if (finished())
            break;
        const int64_t frames = appendedFrames();
        const double now = m_clock.uptime();
        if (frames != lastFrames) {
            lastFrames = frames;
            lastProgress = now;
        }
        // Counted from the last observed progress, not from the stop request: a stop asked for
        // after 30 silent seconds throws at once.
        const double elapsed = now - lastProgress;
        const bool cancelled = taskCancelled.stop_requested();
        if (cancelled && elapsed >= kCancelledStallSeconds)
            throw RenderError::failed("render cancelled");
        if (!cancelled && elapsed >= kStallSeconds)
            throw RenderError::failed(
                "export stalled: no audio appended for " + std::to_string(int64_t(elapsed)) + " seconds");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(m_pumpLock);
    if (m_failure)
        std::rethrow_exception(m_failure);
}

} // namespace glyphory
