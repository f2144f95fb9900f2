#pragma once
// Fixtures of the pipeline tests: scenes answering made-up frame states, a clock the test moves,
// stages that stall on request, a selfie reader, and reading the frame-index blocks back from a
// movie decoded by the ffmpeg command (an independent decoder).

#include "render/pipeline/FrameComposer.h"
#include "render/pipeline/FrameSink.h"
#include "render/pipeline/SelfieFeed.h"
#include "render/scene/LessonSceneProtocol.h"
#include "render/video/RenderError.h"
#include "testing/ManualClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace glyphory::test {

// A lesson of `frames` frames at 30 fps on a 160 × 90 canvas. A still scene answers the same
// state at every time (one photo object, nothing moving); a moving one changes the viewport
// zoom with every frame.
class StubScene final : public LessonSceneProtocol {
public:
    StubScene(bool still, int64_t frames, RenderCanvas canvas = { 160, 90, 30, 1 });
    const RenderCanvas& canvas() const override { return m_canvas; }
    double startT() const override { return 0; }
    double duration() const override { return m_duration; }
    const std::filesystem::path& bundleURL() const override { return m_bundle; }
    const std::vector<AudioSegment>& audioSegments() const override { return m_segments; }
    const std::optional<std::string>& videoPath() const override { return m_videoPath; }
    FrameState frame(double t) const override;

    mutable std::atomic<int64_t> framesAsked { 0 };

private:
    const bool m_still;
    RenderCanvas m_canvas;
    double m_duration;
    QImage m_photo;
    Uuid m_source = Uuid::random();
    std::filesystem::path m_bundle;
    std::vector<AudioSegment> m_segments;
    std::optional<std::string> m_videoPath;
};

// A stage that, once armed, blocks until released; records when it is blocked.
class Stall {
public:
    void block();
    void release();
    bool isBlocked() const { return m_blocked.load(); }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
    std::atomic<bool> m_blocked { false };
};

// Counts the composites and ink pictures drawn; stalls at one frame when asked.
struct ComposerProbe {
    std::atomic<int64_t> composites { 0 };
    std::atomic<int64_t> inks { 0 };
    std::optional<int64_t> stallAt;
    Stall stall;
    ComposerFactory factory();
};

// A fresh, different picture for every time asked (as a real reader gives); stalls when asked
// for the time of `stallAtFrame` at 30 fps.
class StubSelfie final : public SelfieFrames {
public:
    std::optional<QImage> frame(double seconds) override;
    std::vector<double> asked; // reader thread only; read after the job ended
    std::optional<int64_t> stallAtFrame;
    std::optional<int64_t> noPictureAtFrame;
    Stall stall;
};

// Wraps a sink; blocks the append of one movie frame until cancelled.
class StallingSink final : public FrameSink {
public:
    explicit StallingSink(FrameSink& inner)
        : m_inner(inner)
    { }
    PixelBufferRef pixelBuffer(bool ink) override { return m_inner.pixelBuffer(ink); }
    void append(
        PixelBufferRef buffer, bool ink, int64_t frame, const std::function<void()>& whileWaiting) override;
    void cancel(std::exception_ptr error) override;
    std::optional<int64_t> stallAt;
    Stall stall;

private:
    FrameSink& m_inner;
};

// A writer in memory for 160 × 90 frames: pooled buffers, appends recorded in order (buffers
// kept alive, so their addresses tell pictures apart), an optional delay per append, and how
// many buffers were handed out and not yet appended at most.
class CollectingSink final : public FrameSink {
public:
    struct Append {
        bool ink;
        int64_t frame;
        PixelBuffer* buffer;
    };
    PixelBufferRef pixelBuffer(bool ink) override
    {
        std::lock_guard lock(m_lock);
        ++m_outstanding;
        maxOutstanding = std::max(maxOutstanding, m_outstanding);
        return (ink ? m_inkPool : m_pool)->take();
    }
    void append(
        PixelBufferRef buffer, bool ink, int64_t frame, const std::function<void()>& whileWaiting) override
    {
        if (whileWaiting)
            whileWaiting();
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        std::lock_guard lock(m_lock);
        if (cancelled)
            throw RenderError::failed("writer cancelled");
        // A buffer appended again (a reused frame) came back the first time already.
        if (!m_appended.count(buffer.get())) {
            m_appended.insert(buffer.get());
            --m_outstanding;
        }
        appends.push_back({ ink, frame, buffer.get() });
        m_keep.push_back(std::move(buffer)); // keeps addresses unique
    }
    void cancel(std::exception_ptr) override
    {
        std::lock_guard lock(m_lock);
        cancelled = true;
    }

    double delay = 0;
    int64_t maxOutstanding = 0;
    bool cancelled = false;
    std::vector<Append> appends;

private:
    std::mutex m_lock;
    int64_t m_outstanding = 0;
    std::set<PixelBuffer*> m_appended;
    std::vector<PixelBufferRef> m_keep;
    std::shared_ptr<PixelBufferPool> m_pool = PixelBufferPool::make(160, 90);
    std::shared_ptr<PixelBufferPool> m_inkPool = PixelBufferPool::make(160, 90);
};

// Records every narration pump.
class RecordingNarration final : public NarrationFeed {
public:
    void pump(double seconds) override
    {
        std::lock_guard lock(m_lock);
        limits.push_back(seconds);
    }
    void cancel() override { cancelled = true; }
    std::mutex m_lock;
    std::vector<double> limits;
    std::atomic<bool> cancelled { false };
};

// Threads of this process now.
int threadCount();
// Waits (polling) up to `seconds` for `condition`.
bool eventually(const std::function<bool()>& condition, double seconds = 10);

// Every frame of a movie as packed RGBA (the ffmpeg command decodes it).
std::vector<std::vector<uint8_t>> decodeFrames(const std::filesystem::path& movie, int width, int height);
// The frame index the blocks of a decoded frame show; -1 when a cell or the band is unclear.
// With `ink`, the cells are read from alpha and the band is not checked.
int64_t readIndex(const std::vector<uint8_t>& rgba, int width, int height, bool ink = false);

} // namespace glyphory::test
