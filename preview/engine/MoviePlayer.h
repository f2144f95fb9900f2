#pragma once
// A player of one movie, picture and sound. The sound is the master clock (a MixerPlayer); the
// picture is decoded ahead on a thread of its own into a few frames, and the frame whose time
// is at or before the time being heard is published as latestFrame (frameChanged). A seek is
// ready when both the sound and the frame at the new time are there; a tolerant seek takes the
// first frame from t − tolBefore on.
//
// Threads: main thread only; the decode threads touch only their queues.

#include "preview/engine/MixerPlayer.h"
#include "preview/engine/VideoDecoder.h"

#include <QImage>

#include <deque>
#include <mutex>

namespace glyphory::preview {

class MoviePlayer final : public MixerPlayer {
    Q_OBJECT
public:
    // Opens `movie` (file-only protocol whitelist); throws ffmpeg::MediaError when it cannot be
    // read. `mixer` and `clock` must outlive the player. Nothing is decoded before a seek or play.
    MoviePlayer(const std::filesystem::path& movie, PlaybackMixer& mixer, PreviewClock& clock,
        QObject* parent = nullptr);
    ~MoviePlayer() override;

    // The published frame; null before the first seek is ready.
    QImage latestFrame() const { return m_latest; }
    // Time of the published frame.
    double latestFrameTime() const { return m_latestTime; }
    QSize videoSize() const { return m_decoderSize; }
    // Publishes the frame for the time being heard now (the player's timer does it every 20 ms).
    void updateFrame() { refreshPicture(); }

Q_SIGNALS:
    void frameChanged();

private:
    MoviePlayer(const std::filesystem::path& movie, std::unique_ptr<VideoDecoder> decoder,
        PlaybackMixer& mixer, PreviewClock& clock, QObject* parent);
    bool hasPicture() const override { return true; }
    void startPicture(double t, double tolBefore, std::uint64_t generation) override;
    void stopPicture() override;
    void refreshPicture() override;
    void decodeLoop(double t, double tolBefore, std::uint64_t generation);
    // Waits for room; false when told to stop.
    bool push(DecodedFrame frame);

    std::filesystem::path m_file;
    std::unique_ptr<VideoDecoder> m_decoder; // used by the decode thread while it runs
    QSize m_decoderSize;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::mutex m_lock;
    std::deque<DecodedFrame> m_queue; // guarded by m_lock, by time
    QImage m_latest;
    double m_latestTime = -1;
};

} // namespace glyphory::preview
