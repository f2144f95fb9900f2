/*
 * Plays a timeline's sound through a mixer input and derives the playing time from the frames the
 * mixer has consumed. Seeks, the first play, timed starts and most pauses go through restartAt,
 * which ends the old decoding, raises the generation and starts a new decode thread. That thread
 * fills the ring and posts readiness or failure to the main thread, where results of an older
 * generation are dropped. Once sound and picture are both ready, the input starts if playing and
 * the waiting completions are answered. A failure is final: later seeks answer false.
 */
#include "preview/engine/MixerPlayer.h"

#include "preview/engine/PreviewClock.h"
#include "render/media/AudioMixer.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace glyphory::preview {

namespace {
// Frames decoded per block, and also the free room the decode thread waits for before it reads.
constexpr int kReadFrames = 1024;
constexpr int kPrerollFrames = kMixerRate / 10; // a seek is ready with 0.1 s of sound decoded
constexpr std::int64_t kDeclickFrames = kMixerRate / 200;
constexpr double kTick = 0.02;
// Seconds between timeChanged signals, five ticks of kTick.
constexpr double kTimeSignal = 0.1;
} // namespace

// m_duration reads m_timeline, so it must stay declared after it. A negative or non-finite length
// becomes 0, which clamps every reported time to 0.
MixerPlayer::MixerPlayer(
    PlaybackMixer& mixer, PreviewClock& clock, media::AudioTimeline timeline, QObject* parent)
    : PreviewPlayer(parent)
    , m_mixer(mixer)
    , m_clock(clock)
    , m_timeline(std::move(timeline))
    , m_duration(std::isfinite(m_timeline.duration) ? std::max(0.0, m_timeline.duration) : 0.0)
{ }

// The thread is joined first because it writes to m_input, and the input is detached before it is
// destroyed because the mixer holds its address. stopPicture is not called here: from a base
// destructor it would not reach the subclass's override.
MixerPlayer::~MixerPlayer()
{
    if (m_audioStop)
        m_audioStop->store(true);
    if (m_audioThread.joinable())
        m_audioThread.join();
    m_mixer.detach(&m_input);
}

double MixerPlayer::time() const
{
    // Latency counts only while playing. With a seek to 2.0 s, 1.0 s consumed and 0.1 s of
    // latency, the time is 2.9 s; until the consumed frames exceed the latency it stays at 2.0 s.
    const std::int64_t heard = m_input.consumed() - (m_playing ? m_mixer.latencyFrames() : 0);
    return std::clamp(m_seekBase + double(std::max<std::int64_t>(0, heard)) / kMixerRate, 0.0, m_duration);
}

std::optional<double> MixerPlayer::itemTimeAtMixerFrame(std::int64_t frame) const
{
    const auto progress = m_input.progress();
    if (!progress || !m_playing)
        return std::nullopt;
    // Extends the last mixer pass in a straight line: with a base of 10 s, 2 s consumed and a
    // frame 0.5 s past that pass, the result is 12.5 s. Latency is left out because the question
    // is about a mixer frame, not the ear.
    const std::int64_t ahead = std::max<std::int64_t>(0, frame - progress->throughFrame);
    return std::clamp(m_seekBase + double(progress->consumed + ahead) / kMixerRate, 0.0, m_duration);
}

void MixerPlayer::setVolume(double volume)
{
    rampVolume(volume, m_mixer.position(), kDeclickFrames);
}

void MixerPlayer::rampVolume(double volume, std::int64_t at, std::int64_t lengthFrames)
{
    if (!std::isfinite(volume))
        return;
    // Holds the target at once, even while the ramp is still running. Negative values become 0;
    // there is no upper limit.
    m_volume = std::max(0.0, volume);
    m_input.rampVolume(float(m_volume), at, lengthFrames);
}

void MixerPlayer::setTap(MixerInput::Tap tap)
{
    // The tap is swapped while the input is off the mixer, since the mixer thread is what runs it.
    m_mixer.detach(&m_input);
    m_input.setTap(std::move(tap));
    m_mixer.attach(&m_input);
}

// The ring may be reset only when neither side uses it, so the writer is joined and the reader
// detached first. The join blocks the main thread until the block being decoded is done.
void MixerPlayer::stopDecoding()
{
    if (m_audioStop)
        m_audioStop->store(true);
    if (m_audioThread.joinable())
        m_audioThread.join();
    stopPicture();
    m_mixer.detach(&m_input);
    m_input.reset();
}

void MixerPlayer::seek(double t, double tolBefore, double, Completion done)
{
    // The tolerance after t is ignored, and a non-finite tolerance before it means an exact seek.
    restartAt(t, std::isfinite(tolBefore) ? std::max(0.0, tolBefore) : 0.0, std::move(done));
}

void MixerPlayer::restartAt(double t, double tolBefore, Completion done)
{
    stopDecoding();
    m_primed = true;
    // Ready and failure calls already queued by the previous threads carry the old number and are
    // ignored from here on.
    ++m_generation;
    Completion interrupted = std::exchange(m_pendingSeek, std::move(done));
    m_seekBase = std::isfinite(t) ? std::clamp(t, 0.0, m_duration) : 0.0;
    if (m_status == Status::failed) {
        // Nothing more can be decoded: answer on the next turn, as a seek would.
        if (auto failed = std::exchange(m_pendingSeek, {}))
            QTimer::singleShot(0, this, [failed = std::move(failed)] { failed(false); });
    } else {
        m_seeking = true;
        m_audioReady = false;
        m_pictureReady = !hasPicture();
        m_mixer.attach(&m_input);
        startAudio(media::framesIn(m_seekBase, kMixerRate), m_generation);
        if (hasPicture())
            startPicture(m_seekBase, tolBefore, m_generation);
    }
    // Called last, when the new seek's state is complete, because the callback may itself call
    // into the player. A waiting preroll is not interrupted; it is answered when the newer seek
    // ends.
    if (interrupted)
        interrupted(false);
}

void MixerPlayer::startAudio(std::int64_t startFrame, std::uint64_t generation)
{
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_audioStop = stop;
    // The thread works on its own copy of the timeline and shares ownership of the stop flag.
    m_audioThread = std::thread([this, stop, startFrame, generation, timeline = m_timeline] {
        auto ready = [this, generation] {
            QMetaObject::invokeMethod(
                this, [this, generation] { audioReady(generation); }, Qt::QueuedConnection);
        };
        try {
            media::AudioMixer source(timeline, { kMixerRate, kMixerChannels }, startFrame);
            std::vector<float> block(std::size_t(kReadFrames) * kMixerChannels);
            bool prerolled = false;
            while (!stop->load()) {
                // A block is read only when all of it fits in the ring, so a full ring is polled
                // every 2 ms and the stop flag is seen between polls.
                if (m_input.writableFrames() < kReadFrames) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                const std::int64_t n = source.read(block.data(), kReadFrames);
                m_input.write(block.data(), int(n));
                // A short read is the end of the timeline. The end is marked after the last frames
                // are written, and a remainder shorter than the preroll reports ready here, or a
                // seek close to the end would never complete.
                if (n < kReadFrames) {
                    m_input.markEnd();
                    if (!prerolled)
                        ready();
                    return;
                }
                if (!prerolled && (m_input.bufferedFrames() >= kPrerollFrames)) {
                    prerolled = true;
                    ready();
                }
            }
        } catch (const std::exception& e) {
            // An exception leaving the thread function would terminate the process, so it is
            // handed to the main thread as a failure.
            postFailure(generation, QString::fromUtf8(e.what()));
        }
    });
}

void MixerPlayer::audioReady(std::uint64_t generation)
{
    if (generation != m_generation || !m_seeking)
        return;
    m_audioReady = true;
    finishSeekIfReady();
}

void MixerPlayer::pictureReady(std::uint64_t generation)
{
    if (generation != m_generation || !m_seeking)
        return;
    m_pictureReady = true;
    finishSeekIfReady();
}

void MixerPlayer::finishSeekIfReady()
{
    if (!m_audioReady || !m_pictureReady)
        return;
    m_seeking = false;
    // An input that playAt has already booked keeps its frame; starting it again would move it.
    if (m_playing && !m_input.isStarted())
        m_input.start(m_mixer.position());
    refreshPicture();
    // m_seeking is already cleared and the picture refreshed, so the callback sees a finished
    // seek.
    if (auto done = std::exchange(m_pendingSeek, {}))
        done(true);
    if (auto done = std::exchange(m_pendingPreroll, {}))
        done(true);
}

void MixerPlayer::postFailure(std::uint64_t generation, const QString& why)
{
    QMetaObject::invokeMethod(
        this, [this, generation, why] { fail(generation, why); }, Qt::QueuedConnection);
}

void MixerPlayer::fail(std::uint64_t generation, const QString& why)
{
    // Only the first failure of the current generation counts. Nothing sets the status back
    // afterwards.
    if (generation != m_generation || m_status == Status::failed)
        return;
    m_status = Status::failed;
    m_error = why;
    m_seeking = false;
    m_playing = false;
    m_timer.reset();
    m_input.stop();
    if (auto done = std::exchange(m_pendingSeek, {}))
        done(false);
    if (auto done = std::exchange(m_pendingPreroll, {}))
        done(false);
}

// The rate is ignored and no decoding is begun here. An earlier waiting preroll is answered false;
// the new one waits for a running seek or is answered on the next event loop turn, not inside this
// call.
void MixerPlayer::preroll(double, Completion done)
{
    cancelPendingPrerolls();
    if (m_seeking) {
        m_pendingPreroll = std::move(done);
        return;
    }
    const bool ok = m_status != Status::failed;
    if (done)
        QTimer::singleShot(0, this, [done = std::move(done), ok] { done(ok); });
}

void MixerPlayer::cancelPendingPrerolls()
{
    if (auto done = std::exchange(m_pendingPreroll, {}))
        done(false);
}

void MixerPlayer::play()
{
    // A player that has run out refuses to play until a seek refills it.
    if (m_playing || m_status == Status::failed || (m_input.drained() && !m_seeking))
        return;
    // Set before restartAt, because finishSeekIfReady starts the input only when it finds the
    // player playing. A seek already under way is left to do the same.
    m_playing = true;
    if (!m_primed)
        restartAt(m_seekBase, 0, {}); // nothing decoded yet
    else if (!m_seeking)
        m_input.start(m_mixer.position());
    startTimer();
}

void MixerPlayer::playAt(double itemTime, std::int64_t mixerFrame)
{
    if (m_status == Status::failed)
        return;
    m_playing = true;
    restartAt(itemTime, 0, {});
    // Booked now, not when the seek is ready: the first sample sounds on that frame (a decoder
    // still behind then is a gap, never a shift).
    if (m_status != Status::failed)
        m_input.start(mixerFrame);
    startTimer();
}

void MixerPlayer::pause()
{
    if (!m_playing)
        return;
    // Read before m_playing is cleared, while time() still subtracts the latency. With 3.0 s
    // consumed since a seek to 0 and 0.2 s of latency, decoding restarts at 2.8 s.
    const double heard = time();
    m_playing = false;
    m_timer.reset();
    m_input.stop();
    // What the output still holds was taken from the ring but not heard: go back to what was.
    if (!m_seeking && m_mixer.latencyFrames() > 0 && !m_input.drained())
        restartAt(heard, 0, {});
}

void MixerPlayer::startTimer()
{
    if (m_timer)
        return;
    m_lastTimeSignal = m_clock.now();
    m_timer = m_clock.every(kTick, [this] { tick(); });
}

void MixerPlayer::tick()
{
    refreshPicture();
    // The small allowance absorbs rounding, so five 0.02 s ticks that add up to just under 0.1 s
    // still count.
    if (m_clock.now() - m_lastTimeSignal >= kTimeSignal - 1e-9) {
        m_lastTimeSignal = m_clock.now();
        Q_EMIT timeChanged(time());
    }
    if (m_playing && !m_seeking && m_input.drained()) {
        // Cleared before the signal, so a handler of ended() can seek and play again; play() would
        // return early otherwise.
        m_playing = false;
        m_timer.reset();
        m_input.stop();
        Q_EMIT ended();
    }
}

} // namespace glyphory::preview
