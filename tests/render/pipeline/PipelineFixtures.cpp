#include "PipelineFixtures.h"

#include "render/pipeline/FrameIndexComposer.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace glyphory::test {

namespace fs = std::filesystem;

StubScene::StubScene(bool still, int64_t frames, RenderCanvas canvas)
    : m_still(still)
    , m_canvas(canvas)
    , m_duration(double(frames) / double(canvas.fps))
    , m_photo(8, 8, QImage::Format_ARGB32_Premultiplied)
{
    m_photo.fill(Qt::gray);
}

FrameState StubScene::frame(double t) const
{
    // Atomic and mutable, because this const method may be called from several threads.
    ++framesAsked;
    FrameState state;
    state.t = t;
    state.sourceID = m_source;
    state.photo = m_photo; // the same picture object every time
    state.viewport = ViewportSample { t, state.sourceID, m_still ? 1.0 : 1.0 + t, 0.5, 0.5 };
    return state;
}

void Stall::block()
{
    std::unique_lock lock(m_lock);
    m_blocked = true;
    // The release flag is never reset, so a release that comes before the block is not lost and
    // later calls pass straight through.
    m_changed.wait(lock, [this] { return m_released; });
    m_blocked = false;
}

void Stall::release()
{
    {
        std::lock_guard lock(m_lock);
        m_released = true;
    }
    m_changed.notify_all();
}

namespace {
class ProbeComposer final : public FrameComposer {
public:
    explicit ProbeComposer(ComposerProbe& probe)
        : m_probe(probe)
    { }
    Composite composite(const FrameState& state, int64_t frame, PixelBuffer& into) override
    {
        // Stalls before counting, so the held frame is not yet in the count. An empty stallAt
        // equals no frame.
        if (m_probe.stallAt == frame)
            m_probe.stall.block();
        ++m_probe.composites;
        return m_inner.composite(state, frame, into);
    }
    void drawInk(const FrameState& state, int64_t frame, PixelBuffer& into) override
    {
        ++m_probe.inks;
        m_inner.drawInk(state, frame, into);
    }

private:
    ComposerProbe& m_probe;
    FrameIndexComposer m_inner;
};
} // namespace

ComposerFactory ComposerProbe::factory()
{
    // Captures the probe itself, so it must outlive the factory and the composers made by it; they
    // all add to the same counters.
    return [this](const ComposerSetup&) { return std::make_unique<ProbeComposer>(*this); };
}

std::optional<QImage> StubSelfie::frame(double seconds)
{
    asked.push_back(seconds);
    // Rounds because seconds * 30 may land just beside the whole frame number; 0.4 s gives frame
    // 12.
    const auto f = int64_t(std::llround(seconds * 30));
    if (stallAtFrame == f)
        stall.block();
    if (noPictureAtFrame == f)
        return std::nullopt;
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

void StallingSink::append(
    PixelBufferRef buffer, bool ink, int64_t frame, const std::function<void()>& whileWaiting)
{
    if (stallAt == frame)
        stall.block();
    m_inner.append(std::move(buffer), ink, frame, whileWaiting);
}

void StallingSink::cancel(std::exception_ptr error)
{
    // The inner sink is cancelled first, so the append let go by the release finds it already
    // cancelled.
    m_inner.cancel(error);
    stall.release(); // a cancelled writer stops waiting for its encoder
}

int threadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

bool eventually(const std::function<bool()>& condition, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last check after the deadline, so a condition met during the final sleep still counts.
    return condition();
}

std::vector<std::vector<uint8_t>> decodeFrames(const fs::path& movie, int width, int height)
{
    const auto result = runProcess(
        "ffmpeg", { "-v", "error", "-i", movie.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-" });
    std::vector<std::vector<uint8_t>> frames;
    // For 160 × 90 a frame is 57,600 bytes; a shorter remainder at the end is dropped.
    const size_t size = size_t(width) * size_t(height) * 4;
    for (size_t at = 0; at + size <= result.out.size(); at += size)
        frames.emplace_back(result.out.begin() + ptrdiff_t(at), result.out.begin() + ptrdiff_t(at + size));
    return frames;
}

// Ten cells across hold the index in binary, lowest bit at the left: with only cells 0 and 2
// bright it is 1 + 4 = 5. Levels from 86 to 170 are too unclear to call either way.
int64_t readIndex(const std::vector<uint8_t>& rgba, int width, int height, bool ink)
{
    const auto at = [&](int x, int y) { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; };
    int64_t index = 0;
    const int y = height / 3;
    for (int b = 0; b < 10; ++b) {
        // Samples the middle of the cell, away from edges blurred by compression: at width 160,
        // cell 3 spans 48 to 64 and is read at 56.
        const int x = (width * b / 10 + width * (b + 1) / 10) / 2;
        const uint8_t* p = at(x, y);
        const int level = ink ? p[3] : (p[0] + p[1] + p[2]) / 3;
        if (level > 170)
            index |= int64_t(1) << b;
        else if (level > 85)
            return -1;
    }
    if (!ink) {
        const uint8_t* band = at(width / 2, height * 5 / 6);
        // The band's strongest channel must be the index modulo 3, a cross-check on the cells:
        // index 5 needs blue, channel 2.
        const int strongest = band[0] > band[1] && band[0] > band[2] ? 0 : band[1] > band[2] ? 1 : 2;
        if (strongest != index % 3 || band[strongest] < 170)
            return -1;
    }
    return index;
}

} // namespace glyphory::test
