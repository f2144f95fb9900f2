/*
 * Pulls sound from the mixer in blocks and hands each one to the open capture, if there is one.
 * The clock timer set up by start and a direct call to render go through the same loop, so they
 * share one scratch buffer and advance the same mixer. Captures open and close independently of
 * start and stop, so a recording can begin or end between two pulls.
 */
#include "preview/engine/VirtualAudioOutput.h"

#include "preview/engine/PreviewClock.h"

#include <sndfile.h>

#include <cerrno>

namespace glyphory::preview {

namespace {
constexpr double kTimerInterval = 0.01;
} // namespace

VirtualAudioOutput::VirtualAudioOutput(PlaybackMixer& mixer, PreviewClock* clock)
    : m_mixer(mixer)
    , m_clock(clock)
    , m_block(std::size_t(PlaybackMixer::kMaxBlock) * kMixerChannels)
{
    m_mixer.setLatencyFrames(0);
}

VirtualAudioOutput::~VirtualAudioOutput()
{
    stop();
    if (m_capture)
        sf_close(m_capture); // an unfinished capture is dropped with its temporary file
}

bool VirtualAudioOutput::start()
{
    if (!m_clock)
        return false;
    if (m_timer)
        return true;
    m_startedAt = m_clock->now();
    m_pulled = 0;
    // Each tick pulls what the clock says is owed, so late ticks never make the sound run slow.
    m_timer = m_clock->every(kTimerInterval, [this] {
        // Measured from the start rather than from the last tick, so fractions lost to truncation
        // are made up later. At a rate of 48000, 0.03125 s after start with 480 frames pulled,
        // 1500 - 480 = 1020 are owed.
        const auto owed = std::int64_t((m_clock->now() - m_startedAt) * kMixerRate) - m_pulled;
        if (owed > 0) {
            render(owed, false);
            m_pulled += owed;
        }
    });
    return true;
}

void VirtualAudioOutput::stop()
{
    m_timer.reset();
}

void VirtualAudioOutput::render(std::int64_t frames, bool waitForData)
{
    while (frames > 0) {
        // The buffer holds one block of kMaxBlock frames; were that 4096, a request for 10000
        // would go out as 4096, 4096 and 1808.
        const int block = int(std::min<std::int64_t>(frames, PlaybackMixer::kMaxBlock));
        if (waitForData)
            m_mixer.waitForInputs(block, 10);
        m_mixer.render(m_block.data(), block);
        write(m_block.data(), block);
        frames -= block;
    }
}

void VirtualAudioOutput::startCapture(const std::filesystem::path& wav)
{
    stopCapture();
    auto file = std::make_unique<AtomicOutputFile>(wav);
    SF_INFO info {};
    info.samplerate = kMixerRate;
    info.channels = kMixerChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    m_capture = sf_open_fd(file->fd(), SFM_WRITE, &info, SF_FALSE);
    if (!m_capture)
        throw FileError("Cannot write", wav, EIO);
    // Kept only once the encoder has opened; a throw above destroys the local file uncommitted.
    m_captureFile = std::move(file);
    m_capturePath = wav;
}

void VirtualAudioOutput::stopCapture()
{
    if (!m_capture)
        return;
    // Closing writes the header's final sizes; the descriptor stays the file's.
    sf_close(std::exchange(m_capture, nullptr));
    auto file = std::move(m_captureFile);
    file->commit();
}

void VirtualAudioOutput::write(const float* samples, std::int64_t frames)
{
    if (m_capture && sf_writef_float(m_capture, samples, frames) != frames)
        throw FileError("Cannot write", m_capturePath, EIO);
}

} // namespace glyphory::preview
