/*
 * Places narration samples on the movie's timeline and sends the encoded packets to the pass's
 * container. start() makes the encoder and the track; append() then fills gaps, drops overlaps and
 * encodes while holding the lock. An encoding error in append() or markAsFinished() fails the
 * pass, whereas finishForClose() lets it reach its caller.
 */
#include "render/video/AudioInput.h"

#include "render/video/AacEncoder.h"
#include "render/video/WriterHalf.h"

#include <algorithm>

namespace glyphory {

AudioInput::AudioInput(WriterHalf& half)
    : m_half(half)
{ }
// Defined here because the header only declares AacEncoder, and deleting it needs the full type.
AudioInput::~AudioInput() = default;

void AudioInput::start(AVFormatContext* output)
{
    std::lock_guard lock(m_lock);
    const bool globalHeader = output->oformat->flags & AVFMT_GLOBALHEADER;
    // This runs inside push() and finish() with m_lock already held, so it must not call a method
    // that locks again.
    m_encoder = std::make_unique<AacEncoder>(globalHeader, [this](AVPacket* packet) {
        // With a lead-in of 2048, a packet timed 2048 moves to 0 and earlier ones become negative.
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= m_leadIn;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= m_leadIn;
        m_half.writePacket(packet, m_stream, m_encoder->context()->time_base);
    });
    m_stream = avformat_new_stream(output, nullptr);
    if (!m_stream)
        throw ffmpeg::MediaError("Out of memory for the audio track.");
    if (const int rc = avcodec_parameters_from_context(m_stream->codecpar, m_encoder->context()); rc < 0)
        throw ffmpeg::MediaError("Cannot describe the audio track: " + ffmpeg::errorText(rc) + ".", rc);
    // The muxer may change this when it writes the header, so the sink passes the encoder's own
    // time base with each packet.
    m_stream->time_base = m_encoder->context()->time_base;
}

bool AudioInput::isReadyForMoreMediaData() const
{
    std::lock_guard lock(m_lock);
    return !m_finished && m_encoder && m_half.status() == WriterHalf::Status::writing;
}

bool AudioInput::isFinished() const
{
    std::lock_guard lock(m_lock);
    return m_finished;
}

bool AudioInput::append(const float* interleaved, int64_t frames, int64_t startFrame)
{
    std::lock_guard lock(m_lock);
    if (m_finished || !m_encoder || m_half.status() != WriterHalf::Status::writing || startFrame < 0
        || frames < 0)
        return false;
    try {
        const int64_t next = m_encoder->framesPushed();
        if (startFrame > next)
            m_encoder->pushSilence(startFrame - next);
        // With 1000 frames pushed, 480 frames starting at 900 lose their first 100 and add 380. A
        // block lying wholly in the past adds nothing and still returns true.
        const int64_t overlap = std::min(frames, std::max<int64_t>(0, next - startFrame));
        m_encoder->push(interleaved + 2 * overlap, frames - overlap);
        return true;
    } catch (const std::exception& e) {
        m_half.fail(e.what());
        return false;
    }
}

void AudioInput::markAsFinished()
{
    std::lock_guard lock(m_lock);
    if (m_finished)
        return;
    m_finished = true;
    if (!m_encoder || m_half.status() != WriterHalf::Status::writing)
        return;
    try {
        m_encoder->finish();
    } catch (const std::exception& e) {
        m_half.fail(e.what());
    }
}

void AudioInput::finishForClose()
{
    std::lock_guard lock(m_lock);
    m_finished = true;
    // Does nothing if markAsFinished() already ended the encoder.
    if (m_encoder)
        m_encoder->finish(); // throws to finishWriting
}

} // namespace glyphory
