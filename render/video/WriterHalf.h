#pragma once
// One movie file of a render: a video encoder fed from pooled BGRA buffers, an optional AAC
// narration track, and the container around them. This class runs the pass (its state, the
// frame queue and the encoder thread); the container is a MovieMuxer, the video track a
// VideoTrackEncoder (with a ProducerConversion for the producers' side), the narration an
// AudioInput.
//
// The file is written as an AtomicOutputFile beside its destination (the muxer writes to its
// temporary path) and renamed into place only when finishWriting() succeeds; a pass that fails,
// is cancelled or is destroyed unfinished removes its work file, so no partial movie ever
// appears at the destination. start() first removes what killed passes left in the folder.
//
// Threads: start, append, waitUntilReady, markVideoFinished and finishWriting come from one
// task at a time (the render's writer). Conversion and encoding run on the pass's own encoder
// thread, fed through a short queue; isReadyForMoreMediaData() says whether the queue has room.
// cancelWriting(), status() and the pool may be used from any thread. The audio input is fed
// from one thread (the narration reader's).

#include "core/media/FFmpeg.h"
#include "core/support/Clock.h"
#include "render/video/AudioInput.h"
#include "render/video/MovieMuxer.h"
#include "render/video/PixelBufferPool.h"
#include "render/video/VideoSettings.h"
#include "render/video/VideoTrackEncoder.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace glyphory {

class WriterHalf {
public:
    using Kind = WriterKind;
    enum class Status { unknown, writing, completed, failed, cancelled };
    using Diagnostic = std::function<void(const std::string&)>;

    // Seconds without growth of the file while finishing before the pass counts as stalled.
    static constexpr double kFinishStallSeconds = 120;
    // Frames that may wait for the encoder thread before the input stops being ready.
    static constexpr size_t kQueueDepth = 3;

    // Removes any file at `url` (ignoring failure) and prepares the pass; nothing is written
    // before start(). Sends "Writer videoSettings: …" to `diagnostic` when one is given.
    // Throws RenderError::setup for a canvas out of range.
    static std::unique_ptr<WriterHalf> make(const std::filesystem::path& url, const WriterCanvas& canvas,
        Kind kind, bool withAudio, const Diagnostic& diagnostic = {}, const Clock& clock = Clock::system());
    ~WriterHalf();
    WriterHalf(const WriterHalf&) = delete;
    WriterHalf& operator=(const WriterHalf&) = delete;

    // Opens the encoders and the work file and writes the header. Throws RenderError::failed.
    void start();

    Status status() const;
    // Why the pass stopped, when it failed or a stall cancelled it.
    std::optional<std::string> errorDescription() const;
    const std::filesystem::path& url() const { return m_url; }
    // The work file once start() made it (empty before).
    std::filesystem::path workPath() const;
    const VideoSettings& settings() const { return m_settings; }
    // The pool of the pass's buffers; null before start().
    std::shared_ptr<PixelBufferPool> pool() const;
    // Present on a pass made with audio.
    AudioInput* audioInput() { return m_audio.get(); }

    bool isReadyForMoreMediaData() const;
    // Returns once the video input is ready, calling `whileWaiting` between 2 ms polls.
    // Throws RenderError::failed when the pass stopped (failed, cancelled or never started).
    void waitUntilReady(const std::function<void()>& whileWaiting = {});
    // Queues a frame presented at frame ÷ fps. Returns false when refused: not ready, not
    // writing, video finished, the frame not after the previous one, or a buffer of another size.
    // An ink pass turns the buffer's premultiplied colour into straight colour in place (once:
    // the same buffer may be appended again for an unchanged frame); the buffer belongs to the
    // pass from here on.
    bool append(PixelBufferRef buffer, int64_t frame);
    // Converts a drawn buffer for the encoder on the calling thread (a frame producer), so the
    // encoder thread only encodes it. Any thread, any number at once. False (and nothing done)
    // for an alpha pass, which converts on append, or a buffer of another size.
    bool prepare(PixelBuffer& buffer);
    void markVideoFinished();
    bool isVideoFinished() const;

    // Drains the encoders, finishes the audio track if still open, closes the file and renames
    // it into place. Throws RenderError::failed; the pass is then failed and its work file gone.
    void finishWriting();
    // Stops a writing pass at once and removes its work file; never waits or throws.
    void cancelWriting();

private:
    friend class AudioInput;
    struct Item {
        PixelBufferRef buffer;
        int64_t frame = 0;
    };

    WriterHalf(std::filesystem::path url, WriterCanvas canvas, VideoSettings settings, bool withAudio,
        const Clock& clock);
    void encoderLoop();
    // The audio track's packets, into the container.
    void writePacket(AVPacket* packet, AVStream* stream, AVRational from)
    {
        m_muxer->writePacket(packet, stream, from);
    }
    void fail(const std::string& description);
    void removeWorkFile() const;

    const std::filesystem::path m_url;
    const WriterCanvas m_canvas;
    const VideoSettings m_settings;
    const Clock& m_clock; // outlives the pass

    std::unique_ptr<MovieMuxer> m_muxer; // made by start(), before the pass is writing
    std::unique_ptr<VideoTrackEncoder> m_video; // encoder thread only, once started
    ProducerConversion m_producerConversion { m_settings };
    std::unique_ptr<AudioInput> m_audio;
    std::shared_ptr<PixelBufferPool> m_pool;
    std::thread m_encoder;

    mutable std::mutex m_lock; // guards the fields below
    std::condition_variable m_changed;
    Status m_status = Status::unknown;
    std::optional<std::string> m_error;
    std::deque<Item> m_queue;
    int64_t m_lastFrame = -1;
    bool m_videoFinished = false;
    bool m_drained = false;
};

} // namespace glyphory
