#pragma once
// The live preview's video frames: the pane asks for the frame at the tablet's playback position
// up to 30 times a second; requests snap to a 1/30 s grid, a repeat of the last one costs
// nothing, at most one decode is in flight and whatever piles up meanwhile collapses into the
// newest request. Asking for another movie clears the shown frame at once, so a frame of the
// old movie is never shown for the new one.
//
// VideoPreviewFrames lives on the main thread. VideoPreviewDecoder decodes on its own one worker
// thread, keeping one reader per movie that reads on from where it stopped (it seeks only back
// or far ahead), and answers through futures.

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QThreadPool>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace glyphory::media {
class VideoFrameSource;
}

namespace glyphory::studio {

// Decodes one frame of a movie; the answer is none when the movie cannot be read.
class VideoFrameDecoding {
public:
    virtual ~VideoFrameDecoding() = default;
    virtual QFuture<std::optional<QImage>> frame(const std::filesystem::path& movie, double time) = 0;
};

class VideoPreviewDecoder final : public VideoFrameDecoding {
public:
    static constexpr int maxPixel = 2048;

    VideoPreviewDecoder();
    // Waits for the decode in flight.
    ~VideoPreviewDecoder() override;

    QFuture<std::optional<QImage>> frame(const std::filesystem::path& movie, double time) override;

private:
    struct Reader {
        std::mutex lock; // taken only by the one worker; guards the fields below
        std::optional<std::filesystem::path> movie;
        std::unique_ptr<media::VideoFrameSource> source;
    };
    std::shared_ptr<Reader> m_reader;
    QThreadPool m_worker;
};

class VideoPreviewFrames final : public QObject {
    Q_OBJECT

public:
    explicit VideoPreviewFrames(std::unique_ptr<VideoFrameDecoding> decoder, QObject* parent = nullptr);
    ~VideoPreviewFrames() override;

    const std::optional<QImage>& image() const { return m_image; }
    const std::optional<std::filesystem::path>& movie() const { return m_movie; }
    bool decoding() const { return m_busy; }

    // Returns at once; the frame arrives later in image().
    void request(const std::filesystem::path& movie, double time);

Q_SIGNALS:
    void imageChanged();
    void movieChanged();

private:
    struct Job {
        std::filesystem::path movie;
        double time = 0;
        bool operator==(const Job&) const = default;
    };
    void drain();

    std::unique_ptr<VideoFrameDecoding> m_decoder;
    std::optional<QImage> m_image;
    std::optional<std::filesystem::path> m_movie;
    std::optional<Job> m_pending;
    std::optional<Job> m_lastRequest;
    bool m_busy = false;
};

} // namespace glyphory::studio
