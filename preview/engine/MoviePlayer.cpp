/*
 * Adds a decoded picture to the sound player. Each seek starts a thread that decodes from near the
 * target and pushes frames into a short queue guarded by a lock. On the main thread,
 * refreshPicture compares that queue with the time being heard and publishes the latest frame due.
 * The decoder belongs to the thread while it runs, so stopPicture must join it before another seek
 * begins.
 */
#include "preview/engine/MoviePlayer.h"

#include <chrono>
#include <cmath>

namespace glyphory::preview {

namespace {

// Bounds the memory held in decoded images and how far the picture runs ahead of the sound.
constexpr std::size_t kQueuedFrames = 8;

// One clip covers the whole movie. Without an audio stream the track list stays empty, but the
// duration is still set.
media::AudioTimeline soundOf(const std::filesystem::path& movie, const VideoDecoder& decoder)
{
    media::AudioTimeline timeline;
    timeline.duration = decoder.duration();
    if (decoder.hasAudio())
        timeline.tracks.push_back({ { media::AudioClip { movie, 0, 0, decoder.duration(), 1 } } });
    return timeline;
}

} // namespace

MoviePlayer::MoviePlayer(
    const std::filesystem::path& movie, PlaybackMixer& mixer, PreviewClock& clock, QObject* parent)
    : MoviePlayer(movie, std::make_unique<VideoDecoder>(movie), mixer, clock, parent)
{ }

// The base is built before the members, so soundOf reads the decoder before it is moved into
// m_decoder. The size is copied here so that the main thread need not ask the decoder while the
// thread uses it.
MoviePlayer::MoviePlayer(const std::filesystem::path& movie, std::unique_ptr<VideoDecoder> decoder,
    PlaybackMixer& mixer, PreviewClock& clock, QObject* parent)
    : MixerPlayer(mixer, clock, soundOf(movie, *decoder), parent)
    , m_file(movie)
    , m_decoder(std::move(decoder))
    , m_decoderSize(m_decoder->size())
{ }

MoviePlayer::~MoviePlayer()
{
    // Must happen here: the thread uses members of this class, which are gone by the time the base
    // destructor runs.
    stopPicture();
}

void MoviePlayer::startPicture(double t, double tolBefore, std::uint64_t generation)
{
    m_stop = false;
    // A negative time makes refreshPicture take the first queued frame even if it is not due yet.
    // The old image stays published until then.
    m_latestTime = -1;
    m_thread = std::thread([this, t, tolBefore, generation] { decodeLoop(t, tolBefore, generation); });
}

void MoviePlayer::stopPicture()
{
    m_stop = true;
    // Joined before the queue is cleared, or the thread could still push a frame of the old
    // position.
    if (m_thread.joinable())
        m_thread.join();
    const std::lock_guard lock(m_lock);
    m_queue.clear();
}

bool MoviePlayer::push(DecodedFrame frame)
{
    for (;;) {
        if (m_stop)
            return false;
        {
            const std::lock_guard lock(m_lock);
            if (m_queue.size() < kQueuedFrames) {
                m_queue.push_back(std::move(frame));
                return true;
            }
        }
        // Sleeps with the lock released, so refreshPicture can take frames and make room.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void MoviePlayer::decodeLoop(double t, double tolBefore, std::uint64_t generation)
{
    auto ready = [this, generation] {
        QMetaObject::invokeMethod(
            this, [this, generation] { pictureReady(generation); }, Qt::QueuedConnection);
    };
    // A frame lasting up to here shows at t; tolerant: the first from t − tolBefore on will do.
    const double halfFrame = 0.5 / m_decoder->frameRate();
    try {
        m_decoder->seek(t - tolBefore);
        std::optional<DecodedFrame> candidate;
        bool readySent = false;
        while (!m_stop) {
            std::optional<DecodedFrame> frame = m_decoder->next();
            // The movie ended at or before the target, so the last frame held is shown, and ready
            // is sent even when there was none; otherwise the seek would never finish.
            if (!frame) {
                if (candidate && !push(std::move(*candidate)))
                    return;
                if (!readySent)
                    ready();
                return;
            }
            // An exact seek holds back the newest frame at or before t until a later one proves it
            // right: for t = 1.00 at 25 fps, 1.00 replaces 0.96 and is pushed when 1.04 arrives. A
            // tolerant one drops frames until the limit: t = 1 with 0.1 s at 30 fps skips 0.867
            // and takes 0.9.
            if (!readySent) {
                const bool early
                    = tolBefore > 0 ? frame->pts < t - tolBefore - halfFrame : frame->pts <= t + 1e-6;
                if (early) {
                    if (tolBefore == 0)
                        candidate = std::move(frame);
                    continue;
                }
                if (candidate && !push(std::move(*candidate)))
                    return;
                candidate.reset();
                readySent = true;
                ready();
            }
            if (!push(std::move(*frame)))
                return;
        }
    } catch (const std::exception& e) {
        postFailure(generation, QString::fromUtf8(e.what()));
    }
}

// Frames overtaken by the sound are dropped: with 1.00, 1.04 and 1.08 queued at 1.05 s, 1.04 is
// published and 1.08 stays. When nothing is due, the published frame is kept and no signal is
// sent.
void MoviePlayer::refreshPicture()
{
    const double now = time();
    std::optional<DecodedFrame> shown;
    {
        const std::lock_guard lock(m_lock);
        // The last queued frame due by now; a frame before everything queued shows the first.
        while (!m_queue.empty() && (m_queue.front().pts <= now + 1e-6 || (m_latestTime < 0 && !shown))) {
            shown = std::move(m_queue.front());
            m_queue.pop_front();
        }
    }
    if (!shown)
        return;
    // Done after the lock is released, so handlers of frameChanged do not hold up the decode
    // thread.
    m_latest = std::move(shown->image);
    m_latestTime = shown->pts;
    Q_EMIT frameChanged();
}

} // namespace glyphory::preview
