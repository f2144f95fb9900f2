/*
 * Runs one movie file as a producer and a consumer: append() puts frames on a short queue, and
 * encoderLoop() encodes them on its own thread into the container. Both sides share the status,
 * queue and flags under m_lock and wake each other through m_changed. start() sets the status to
 * writing, and leaving that status is what stops the encoder thread early. finishWriting() closes
 * the input, waits until the thread has drained the queue, and only then closes the file and moves
 * it into place.
 */
#include "render/video/WriterHalf.h"

#include "render/video/RenderError.h"
#include "render/video/RenderProfile.h"
#include "render/video/Unpremultiply.h"

#include <chrono>
#include <system_error>

namespace glyphory {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Gives 0 when the size can't be read, so finishWriting() sees a missing file as one that isn't
// growing.
int64_t fileSize(const fs::path& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : int64_t(size);
}

} // namespace

std::unique_ptr<WriterHalf> WriterHalf::make(const fs::path& url, const WriterCanvas& canvas, Kind kind,
    bool withAudio, const Diagnostic& diagnostic, const Clock& clock)
{
    VideoSettings settings = videoSettings(kind, canvas);
    // The previous movie at the destination stays until the new one is renamed over it, so a
    // re-render that fails or is cancelled leaves it playable.
    if (diagnostic)
        diagnostic("Writer videoSettings: " + settings.description());
    return std::unique_ptr<WriterHalf>(new WriterHalf(url, canvas, std::move(settings), withAudio, clock));
}

WriterHalf::WriterHalf(
    fs::path url, WriterCanvas canvas, VideoSettings settings, bool withAudio, const Clock& clock)
    : m_url(std::move(url))
    , m_canvas(canvas)
    , m_settings(std::move(settings))
    , m_clock(clock)
{
    if (withAudio)
        m_audio = std::make_unique<AudioInput>(*this);
}

// Joins the encoder thread before letting go of the muxer it writes to; a std::thread still
// joinable when destroyed would end the program. Leaving the writing status makes the loop return
// without encoding what is still queued. The work file is removed unless the pass completed.
WriterHalf::~WriterHalf()
{
    {
        std::lock_guard lock(m_lock);
        if (m_status == Status::writing || m_status == Status::unknown)
            m_status = Status::cancelled;
    }
    m_changed.notify_all();
    if (m_encoder.joinable())
        m_encoder.join();
    m_audio.reset();
    if (m_muxer)
        m_muxer->drop();
    if (status() != Status::completed)
        removeWorkFile();
}

fs::path WriterHalf::workPath() const
{
    return m_muxer ? m_muxer->workPath() : fs::path();
}

void WriterHalf::removeWorkFile() const
{
    if (m_muxer)
        m_muxer->removeWorkFile();
}

WriterHalf::Status WriterHalf::status() const
{
    std::lock_guard lock(m_lock);
    return m_status;
}

std::optional<std::string> WriterHalf::errorDescription() const
{
    std::lock_guard lock(m_lock);
    return m_error;
}

// start() fills m_pool without the lock but sets the status under it afterwards, so a caller that
// sees writing here also sees the pool.
std::shared_ptr<PixelBufferPool> WriterHalf::pool() const
{
    std::lock_guard lock(m_lock);
    return m_status == Status::unknown ? nullptr : m_pool;
}

// Keeps the first failure: once the pass is failed, cancelled or completed, a later error changes
// neither the status nor the text.
void WriterHalf::fail(const std::string& description)
{
    {
        std::lock_guard lock(m_lock);
        if (m_status != Status::writing && m_status != Status::unknown)
            return;
        m_status = Status::failed;
        m_error = description;
    }
    m_changed.notify_all();
    removeWorkFile();
}

void WriterHalf::start()
{
    {
        std::lock_guard lock(m_lock);
        if (m_status != Status::unknown)
            throw RenderError::failed("startWriting failed for " + m_url.string());
    }
    try {
        // Both tracks are set up before begin() writes the container's header, which has to
        // describe them.
        m_muxer = std::make_unique<MovieMuxer>(m_url, m_settings.container);
        m_video = std::make_unique<VideoTrackEncoder>(m_settings, *m_muxer);
        if (m_audio)
            m_audio->start(m_muxer->context());
        m_muxer->begin();
        m_pool = PixelBufferPool::make(m_settings.width, m_settings.height);
    } catch (const std::exception& e) {
        fail(e.what());
        if (m_muxer)
            m_muxer->drop();
        removeWorkFile();
        throw RenderError::failed(e.what());
    }
    {
        // Set before the thread starts, because encoderLoop() returns as soon as it sees another
        // status than writing.
        std::lock_guard lock(m_lock);
        m_status = Status::writing;
    }
    m_encoder = std::thread([this] { encoderLoop(); });
}

bool WriterHalf::isReadyForMoreMediaData() const
{
    std::lock_guard lock(m_lock);
    return m_status == Status::writing && !m_videoFinished && m_queue.size() < kQueueDepth;
}

// Unlike isReadyForMoreMediaData(), this counts a finished input as ready, so the caller gets a
// refusal from append() instead of waiting here.
void WriterHalf::waitUntilReady(const std::function<void()>& whileWaiting)
{
    const double started = RenderProfile::enabled() ? RenderProfile::now() : 0;
    for (;;) {
        std::optional<std::string> stopped;
        {
            std::unique_lock lock(m_lock);
            const bool ready
                = m_status == Status::writing && (m_videoFinished || m_queue.size() < kQueueDepth);
            if (ready) {
                lock.unlock();
                RenderProfile::record("encode wait", started);
                return;
            }
            if (m_status != Status::writing)
                stopped = m_error.value_or("asset writer stopped while waiting for video input");
        }
        if (stopped) {
            RenderProfile::record("encode wait", started);
            throw RenderError::failed(*stopped);
        }
        // Called with the lock released: m_lock isn't recursive, and the callback may cancel this
        // pass or ask for its status.
        if (whileWaiting)
            whileWaiting();
        std::unique_lock lock(m_lock);
        m_changed.wait_for(
            lock, 2ms, [this] { return m_status != Status::writing || m_queue.size() < kQueueDepth; });
    }
}

bool WriterHalf::append(PixelBufferRef buffer, int64_t frame)
{
    if (!buffer || buffer->width() != m_settings.width || buffer->height() != m_settings.height)
        return false;
    // On the appending thread, which otherwise waits for the encoder: the encoder thread's
    // serial share stays small and the two overlap. A buffer appended again for an unchanged
    // frame is straight already (and may still be queued for the encoder): leave it be.
    if (m_settings.hasAlpha && !buffer->hasStraightAlpha() && status() == Status::writing) {
        unpremultiplyBgra(buffer->data(), buffer->width(), buffer->height(), buffer->bytesPerRow());
        buffer->setStraightAlpha(true);
    }
    {
        std::lock_guard lock(m_lock);
        // Frame numbers must rise but may skip: m_lastFrame starts at -1, so 0 is accepted, and
        // after 5 another 5 is refused while 7 is taken.
        if (m_status != Status::writing || m_videoFinished || frame <= m_lastFrame
            || m_queue.size() >= kQueueDepth)
            return false;
        m_lastFrame = frame;
        m_queue.push_back({ std::move(buffer), frame });
    }
    m_changed.notify_all();
    return true;
}

bool WriterHalf::prepare(PixelBuffer& buffer)
{
    return m_producerConversion.prepare(buffer);
}

void WriterHalf::markVideoFinished()
{
    {
        std::lock_guard lock(m_lock);
        if (m_videoFinished || m_status != Status::writing)
            return;
        m_videoFinished = true;
    }
    m_changed.notify_all();
}

bool WriterHalf::isVideoFinished() const
{
    std::lock_guard lock(m_lock);
    return m_videoFinished;
}

// Encodes frames in the order they were appended. A finished input still lets the queue run empty,
// while a failure or cancel ends the loop with the queued frames dropped.
void WriterHalf::encoderLoop()
{
    try {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(m_lock);
                m_changed.wait(lock,
                    [this] { return m_status != Status::writing || !m_queue.empty() || m_videoFinished; });
                if (m_status != Status::writing)
                    return;
                if (m_queue.empty())
                    break; // finished and everything queued is encoded
                item = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // The slot is free before encoding begins, so three frames can wait while a fourth is
            // being encoded.
            m_changed.notify_all();
            m_video->encode(std::move(item.buffer), item.frame);
        }
        m_video->finish();
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    {
        // Set only after the encoder's own finish(), so finishWriting() doesn't close the
        // container while this thread is still writing to it.
        std::lock_guard lock(m_lock);
        m_drained = true;
    }
    m_changed.notify_all();
}

// A second call after success returns at once; a pass that failed, was cancelled or never started
// throws.
void WriterHalf::finishWriting()
{
    markVideoFinished();
    // Wait for the encoder thread to drain, failing the pass when its file stops growing.
    int64_t lastSize = fileSize(workPath());
    double lastGrowth = m_clock.uptime();
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            m_changed.wait_for(lock, 1s, [this] { return m_drained || m_status != Status::writing; });
            if (m_status != Status::writing) {
                if (m_status == Status::completed)
                    return;
                throw RenderError::failed(m_error.value_or("video writer stopped during finalization"));
            }
            if (m_drained)
                break;
        }
        const int64_t size = fileSize(workPath());
        const double now = m_clock.uptime();
        // Growth restarts the count. If the file was last seen growing at 500 s and has the same
        // size at 620 s, the difference reaches 120 and the pass fails.
        if (size > lastSize) {
            lastSize = size;
            lastGrowth = now;
        } else if (now - lastGrowth >= kFinishStallSeconds) {
            const std::string message
                = "export stalled: output file has not grown for 120 seconds during finishWriting";
            // Comes before cancelWriting() so that the stall is the recorded error; the cancel
            // then leaves the failed status alone.
            fail(message);
            cancelWriting();
            throw RenderError::failed(message);
        }
    }
    if (m_encoder.joinable())
        m_encoder.join();
    try {
        if (m_audio)
            m_audio->finishForClose();
        m_muxer->close();
        m_muxer->commit();
    } catch (const std::exception& e) {
        fail(e.what());
        throw RenderError::failed(e.what());
    }
    {
        std::lock_guard lock(m_lock);
        m_status = Status::completed;
    }
    m_changed.notify_all();
}

// Turns only a writing pass into a cancelled one. A failed pass keeps its status and error, and a
// completed one is left alone, so a late cancel doesn't touch the finished movie.
void WriterHalf::cancelWriting()
{
    {
        std::lock_guard lock(m_lock);
        if (m_status == Status::writing)
            m_status = Status::cancelled;
        else if (m_status != Status::failed)
            return;
    }
    m_changed.notify_all();
    removeWorkFile();
}

} // namespace glyphory
