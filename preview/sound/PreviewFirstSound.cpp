/*
 * Measures, from the mixer's tap, when sound first becomes audible and how closely the processed
 * sound follows the raw one. Each block passes through a tap to its client, which first updates
 * the transition shared by both players and then, for raw sound, looks for the first audible
 * sample. The shared state is atomic, and finished lines are fixed-size buffers posted to the main
 * thread, so the mixer thread neither takes a lock here nor writes the log.
 */
#include "preview/sound/PreviewFirstSound.h"

#include "preview/engine/PreviewClock.h"
#include "preview/sound/PreviewLog.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glyphory::preview {

// The report flag is cleared before the start flag is published. A thread that sees the handoff
// started therefore also sees the cleared flag, and each handoff can give its own line.
void PreviewAudioTransition::startHandoff()
{
    m_reported.store(false, std::memory_order_release);
    m_handoffStarted.store(true, std::memory_order_release);
}

std::optional<std::int64_t> PreviewAudioTransition::rawEnd() const
{
    const std::int64_t end = m_rawEnd.load(std::memory_order_acquire);
    if (end == kNone)
        return std::nullopt;
    return end;
}

// Raw blocks only move the raw end forward; the first processed block after the handoff starts is
// compared with it. At 48,000 Hz with the raw end at frame 48,000, a processed block at 48,480
// gives a 10 ms gap, and one at 47,520 a 10 ms overlap.
std::optional<PreviewAudioTransition::Line> PreviewAudioTransition::mark(
    bool processed, std::int64_t mixerFrame, std::int64_t frames, int sampleRate)
{
    if (frames <= 0 || sampleRate <= 0)
        return std::nullopt;
    if (!processed) {
        m_rawEnd.store(mixerFrame + frames, std::memory_order_release);
        return std::nullopt;
    }
    const std::int64_t rawEnd = m_rawEnd.load(std::memory_order_acquire);
    if (!m_handoffStarted.load(std::memory_order_acquire) || rawEnd == kNone)
        return std::nullopt;
    bool expected = false;
    // The exchange lets a single caller through, so later processed blocks return nothing.
    if (!m_reported.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return std::nullopt;
    const double gap = double(std::max<std::int64_t>(mixerFrame - rawEnd, 0)) * 1000.0 / sampleRate;
    const double overlap = double(std::max<std::int64_t>(rawEnd - mixerFrame, 0)) * 1000.0 / sampleRate;
    Line line {};
    std::snprintf(line.data(), line.size(), "Preview audio transition decoded gap %.1f ms overlap %.1f ms",
        gap, overlap);
    return line;
}

PreviewLogSink::PreviewLogSink(QObject* context, std::function<void(const QString&)> write)
    : m_shared(std::make_shared<const Shared>(Shared { QPointer<QObject>(context), std::move(write) }))
{ }

void PreviewLogSink::log(const QString& line) const
{
    logPreview(line.toStdString());
    // The queued call holds its own reference, so the write function survives even if this sink is
    // destroyed first.
    const auto shared = m_shared;
    QObject* context = shared->context.data();
    if (!context || !shared->write)
        return;
    QMetaObject::invokeMethod(
        context,
        [shared, line] {
            if (shared->context)
                shared->write(line);
        },
        Qt::QueuedConnection);
}

void PreviewLogSink::log(const char* text) const
{
    // The mixer thread must not write the log itself: the line is made and written on the main
    // thread. One post, once per player item at most.
    PreviewAudioTransition::Line copy {};
    // Copied because `text` may point into the caller's stack, gone by the time the queued call
    // runs. Longer text is cut to the buffer size.
    std::snprintf(copy.data(), copy.size(), "%s", text);
    const auto shared = m_shared;
    QObject* context = shared->context.data();
    if (!context)
        return;
    QMetaObject::invokeMethod(
        context,
        [shared, copy] {
            const QString line = QString::fromUtf8(copy.data());
            logPreview(line.toStdString());
            if (shared->context && shared->write)
                shared->write(line);
        },
        Qt::QueuedConnection);
}

std::function<void(const QString&)> PreviewLogSink::function() const
{
    // Captures a copy of the sink, so the function may outlive this object and be called from a
    // worker.
    return [sink = *this](const QString& line) { sink.log(line); };
}

PreviewFirstSound::PreviewFirstSound(const PreviewClock& clock, double started, PreviewLogSink log,
    std::shared_ptr<PreviewAudioTransition> transition, bool processed)
    : m_clock(clock)
    , m_started(started)
    , m_log(std::move(log))
    , m_transition(std::move(transition))
    , m_processed(processed)
{ }

void PreviewFirstSound::process(const float* samples, int frames, std::int64_t mixerFrame)
{
    if (m_transition)
        if (const auto line = m_transition->mark(m_processed, mixerFrame, frames, kMixerRate))
            m_log.log(line->data());
    // The transition above is marked for every block, even after the first sound has been
    // reported; only the sample scan stops.
    if (m_processed || m_reported.load(std::memory_order_relaxed))
        return;
    const int count = frames * kMixerChannels;
    for (int i = 0; i < count; ++i) {
        // The threshold is about -80 dB relative to full scale, so near-silent noise does not
        // count as sound. Samples of all channels are scanned alike.
        if (std::fabs(samples[i]) > 0.0001f) {
            m_reported.store(true, std::memory_order_release);
            PreviewAudioTransition::Line line {};
            std::snprintf(line.data(), line.size(),
                "Preview audio first sound %.1f ms (decoded non-silent sample)",
                (m_clock.now() - m_started) * 1000.0);
            m_log.log(line.data());
            return;
        }
    }
}

// The returned tap shares ownership of the client, which therefore lives as long as the player
// input holding the tap. The samples are only read.
MixerInput::Tap PreviewFirstSound::tap(std::shared_ptr<PreviewFirstSound> client)
{
    return [client = std::move(client)](float* samples, int frames, std::int64_t mixerFrame) {
        client->process(samples, frames, mixerFrame);
    };
}

} // namespace glyphory::preview
