/*
 * Turns a stream of captured buffers into numbered sound files and a timeline. append() measures
 * the level, then under the lock places the buffer in time, opens a file if none is open and
 * writes the buffer. What listeners must hear is collected in local variables there and delivered
 * once the lock is free. finish() takes the same lock, so it waits for a buffer being written, and
 * later ones are dropped.
 */
#include "studio/capture/SegmentWriter.h"

#include "studio/capture/CafSegmentFile.h"

#include "core/support/Error.h"

#include <cmath>
#include <cstdio>

namespace glyphory {

namespace {
constexpr double kSegmentSeconds = 10.0;
constexpr double kLevelInterval = 0.05;
constexpr double kReanchorLimit = 0.020;
} // namespace

SegmentWriter::SegmentWriter(Setup setup, const Clock& clock, Callbacks callbacks)
    : m_setup(std::move(setup))
    , m_clock(clock)
    , m_callbacks(std::move(callbacks))
    , m_segmentFrames(static_cast<std::uint32_t>(std::llround(m_setup.sampleRate * kSegmentSeconds)))
{ }

// Defined here because the header only declares CafSegmentFile, and destroying the unique_ptr
// needs the complete type.
SegmentWriter::~SegmentWriter() = default;

float SegmentWriter::rmsLevel(const float* interleaved, std::size_t frames, int channels)
{
    if (!interleaved || frames == 0 || channels < 1)
        return 0;
    float sum = 0;
    const std::size_t stride = static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const float s = interleaved[i * stride];
        sum += s * s;
    }
    return std::sqrt(sum / static_cast<float>(frames));
}

void SegmentWriter::append(const float* interleaved, std::size_t frames, double captureTime)
{
    const float level = rmsLevel(interleaved, frames, m_setup.channels);
    const double now = m_clock.uptime();

    std::optional<float> publishLevel;
    std::optional<AudioSegment> opened;
    std::optional<std::string> firstFailure;
    {
        std::lock_guard lock(m_lock);
        if (m_stopped)
            return;
        if (now - m_lastLevelAt >= kLevelInterval) {
            m_lastLevelAt = now;
            publishLevel = level > 0 ? std::min(level, 1.0f) : 0.0f;
        }

        const double expected = m_anchorTime + static_cast<double>(m_framesSinceAnchor) / m_setup.sampleRate;
        // With an anchor at 5.0 s and 4800 frames since at 48000 Hz, 5.1 s is expected. A buffer
        // dated 5.115 is still placed at 5.1, which smooths out jitter; one dated 5.125 becomes
        // the new anchor.
        if (!m_anchored || std::abs(captureTime - expected) > kReanchorLimit) {
            m_anchored = true;
            m_anchorTime = captureTime;
            m_framesSinceAnchor = 0;
        }
        const double bufferTime
            = m_anchorTime + static_cast<double>(m_framesSinceAnchor) / m_setup.sampleRate;
        // Counted before the write, so a buffer that is lost to a failure still moves the timeline
        // on.
        m_framesSinceAnchor += frames;

        // Checked only between buffers, so none is split: at 48000 Hz with 1024-frame buffers, 469
        // of them (480256 frames) fill a segment of 480000.
        if (m_file && m_framesInSegment >= m_segmentFrames)
            m_file.reset();

        auto fail = [&](const std::string& text) {
            // Each failure replaces the text that finish() returns, while only the first one is
            // reported through the callback.
            m_errorMessage = text;
            if (!m_errorReported) {
                m_errorReported = true;
                firstFailure = text;
            }
        };

        std::optional<AudioSegment> created;
        if (!m_file) {
            char name[96];
            std::snprintf(name, sizeof name, "audio-%s-%04lld.caf", m_setup.recordingID.c_str(),
                static_cast<long long>(m_nextIndex));
            ++m_nextIndex; // used up even when the creation fails
            try {
                m_file = std::make_unique<CafSegmentFile>(
                    m_setup.directory / name, m_setup.sampleRate, m_setup.channels);
                m_framesInSegment = 0;
                created = AudioSegment { std::string("audio/") + name, bufferTime - m_setup.sessionStart };
            } catch (const Error& e) {
                fail(e.what());
            }
        }
        if (m_file) {
            try {
                m_file->append(interleaved, frames);
                m_framesInSegment += frames;
                // Told only once it holds sound, so nobody is handed an empty file.
                opened = created;
            } catch (const Error& e) {
                fail(e.what());
                m_file.reset();
            }
        }
    }

    // Called without the lock, which is not recursive: a callback may call finish() without
    // blocking itself.
    if (publishLevel && m_callbacks.onLevel)
        m_callbacks.onLevel(*publishLevel);
    if (opened && m_callbacks.onSegment)
        m_callbacks.onSegment(*opened);
    if (firstFailure && m_callbacks.onWriteError)
        m_callbacks.onWriteError(*firstFailure);
}

std::optional<std::string> SegmentWriter::finish()
{
    std::lock_guard lock(m_lock);
    m_stopped = true;
    m_file.reset();
    return std::exchange(m_errorMessage, std::nullopt);
}

} // namespace glyphory
