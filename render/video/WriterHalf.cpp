#include "render/video/WriterHalf.h"

#include "core/support/AtomicFile.h"
#include "render/video/AacEncoder.h"
#include "render/video/RenderError.h"
#include "render/video/RenderProfile.h"
#include "render/video/Unpremultiply.h"
#include "render/video/VideoEncoderSetup.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <chrono>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace glyphory {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

uint32_t fourCC(const std::string& tag)
{
    return tag.size() == 4 ? MKTAG(tag[0], tag[1], tag[2], tag[3]) : 0;
}

int64_t fileSize(const fs::path& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : int64_t(size);
}

// Frees the pixel buffer a conversion borrowed once FFmpeg lets go of it.
void releaseBorrowed(void* opaque, uint8_t*)
{
    delete static_cast<PixelBufferRef*>(opaque);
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
    , m_packet(ffmpeg::makePacket())
{
    if (withAudio)
        m_audio = std::make_unique<AudioInput>(*this);
}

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
    m_output.reset();
    if (status() != Status::completed)
        removeWorkFile();
}

fs::path WriterHalf::workPath() const
{
    return m_file ? m_file->temporaryPath() : fs::path();
}

void WriterHalf::removeWorkFile() const
{
    // Only unlinked: the file object keeps its descriptor (and lock) until the pass goes, and
    // the muxer may still hold the file open on the encoder thread.
    if (m_file)
        ::unlink(m_file->temporaryPath().c_str());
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

std::shared_ptr<PixelBufferPool> WriterHalf::pool() const
{
    std::lock_guard lock(m_lock);
    return m_status == Status::unknown ? nullptr : m_pool;
}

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

void WriterHalf::openVideoEncoder()
{
    const bool globalHeader = m_output->oformat->flags & AVFMT_GLOBALHEADER;
    m_video = openVideoEncoderFor(m_settings, globalHeader);
    m_videoStream = avformat_new_stream(m_output.get(), nullptr);
    if (!m_videoStream)
        throw ffmpeg::MediaError("Out of memory for the video track.");
    if (const int rc = avcodec_parameters_from_context(m_videoStream->codecpar, m_video.get()); rc < 0)
        throw ffmpeg::MediaError("Cannot describe the video track: " + ffmpeg::errorText(rc) + ".", rc);
    m_videoStream->codecpar->codec_tag = fourCC(m_settings.codecTag);
    m_videoStream->time_base = m_video->time_base;
    m_videoStream->avg_frame_rate = m_video->framerate;
    m_convert = makeBgraConverter(m_settings);
}

void WriterHalf::start()
{
    {
        std::lock_guard lock(m_lock);
        if (m_status != Status::unknown)
            throw RenderError::failed("startWriting failed for " + m_url.string());
    }
    try {
        const fs::path folder = m_url.parent_path().empty() ? fs::path(".") : m_url.parent_path();
        removeAtomicWriteLeftovers(folder);
        m_file = std::make_unique<AtomicOutputFile>(m_url);
        AVFormatContext* raw = nullptr;
        if (const int rc
            = avformat_alloc_output_context2(&raw, nullptr, m_settings.container.c_str(), nullptr);
            rc < 0 || !raw)
            throw ffmpeg::MediaError(
                "Cannot make a " + m_settings.container + " container: " + ffmpeg::errorText(rc) + ".", rc);
        m_output.reset(raw);
        openVideoEncoder();
        if (m_audio)
            m_audio->start(m_output.get());

        AVDictionary* protocols = nullptr;
        av_dict_set(&protocols, "protocol_whitelist", "file", 0);
        const std::string target = "file:" + workPath().string();
        const int orc = avio_open2(&m_output->pb, target.c_str(), AVIO_FLAG_WRITE, nullptr, &protocols);
        av_dict_free(&protocols);
        if (orc < 0)
            throw ffmpeg::MediaError(
                "Cannot write " + workPath().string() + ": " + ffmpeg::errorText(orc) + ".", orc);
        if (const int hrc = avformat_write_header(m_output.get(), nullptr); hrc < 0)
            throw ffmpeg::MediaError(
                "Cannot start " + m_url.string() + ": " + ffmpeg::errorText(hrc) + ".", hrc);
        m_pool = PixelBufferPool::make(m_settings.width, m_settings.height);
    } catch (const std::exception& e) {
        fail(e.what());
        m_output.reset();
        removeWorkFile();
        throw RenderError::failed(e.what());
    }
    {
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
    if (m_settings.hasAlpha || buffer.width() != m_settings.width || buffer.height() != m_settings.height)
        return false;
    ffmpeg::SwsPtr converter;
    {
        std::lock_guard lock(m_convertersLock);
        if (!m_idleConverters.empty()) {
            converter = std::move(m_idleConverters.back());
            m_idleConverters.pop_back();
        }
    }
    if (!converter)
        converter = makeBgraConverter(m_settings, 1); // the producers are the threads
    buffer.setEncoderFrameValid(false);
    AVFrame* out = buffer.encoderFrameStorage();
    // The encoder may still hold the last conversion of this buffer: then take fresh memory.
    if (!out->buf[0] || !av_buffer_is_writable(out->buf[0])) {
        av_frame_unref(out);
        out->format = av_get_pix_fmt(m_settings.pixelFormat.c_str());
        out->width = m_settings.width;
        out->height = m_settings.height;
        if (const int rc = av_frame_get_buffer(out, 0); rc < 0)
            throw ffmpeg::MediaError("Out of memory for a video frame.", rc);
    }
    const uint8_t* const source[4] = { buffer.data(), nullptr, nullptr, nullptr };
    const int stride[4] = { buffer.bytesPerRow(), 0, 0, 0 };
    const int rows = sws_scale(converter.get(), source, stride, 0, buffer.height(), out->data, out->linesize);
    {
        std::lock_guard lock(m_convertersLock);
        m_idleConverters.push_back(std::move(converter));
    }
    if (rows <= 0)
        throw ffmpeg::MediaError("Cannot convert a frame.");
    buffer.setEncoderFrameValid(true);
    return true;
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
            m_changed.notify_all();
            encodeItem(item);
        }
        if (const int rc = avcodec_send_frame(m_video.get(), nullptr); rc < 0 && rc != AVERROR_EOF)
            throw ffmpeg::MediaError("Cannot finish the video stream: " + ffmpeg::errorText(rc) + ".", rc);
        receivePackets();
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_drained = true;
    }
    m_changed.notify_all();
}

void WriterHalf::encodeItem(Item& item)
{
    PixelBuffer& source = *item.buffer;
    if (const AVFrame* ready = source.encoderFrame()) {
        ffmpeg::FramePtr out = ffmpeg::makeFrame();
        if (const int rc = av_frame_ref(out.get(), ready); rc < 0)
            throw ffmpeg::MediaError("Out of memory for a video frame.", rc);
        item.buffer.reset(); // the pixel buffer can go back to its pool now
        sendFrame(std::move(out), item.frame);
        return;
    }

    // The converter reads the pooled buffer in place; the borrowed reference keeps it alive for
    // as long as FFmpeg holds the frame.
    ffmpeg::FramePtr in = ffmpeg::makeFrame();
    in->format = AV_PIX_FMT_BGRA;
    in->width = source.width();
    in->height = source.height();
    in->data[0] = source.data();
    in->linesize[0] = source.bytesPerRow();
    auto* borrowed = new PixelBufferRef(std::move(item.buffer));
    in->buf[0] = av_buffer_create(
        source.data(), size_t(source.bytesPerRow()) * size_t(source.height()), releaseBorrowed, borrowed, 0);
    if (!in->buf[0]) {
        delete borrowed;
        throw ffmpeg::MediaError("Out of memory for a video frame.");
    }

    ffmpeg::FramePtr out = ffmpeg::makeFrame();
    out->format = m_video->pix_fmt;
    out->width = m_video->width;
    out->height = m_video->height;
    if (const int rc = av_frame_get_buffer(out.get(), 0); rc < 0)
        throw ffmpeg::MediaError("Out of memory for a video frame.", rc);
    const double convertStart = RenderProfile::enabled() ? RenderProfile::now() : 0;
    if (const int rc = sws_scale_frame(m_convert.get(), out.get(), in.get()); rc < 0)
        throw ffmpeg::MediaError("Cannot convert a frame: " + ffmpeg::errorText(rc) + ".", rc);
    RenderProfile::record("writer: colour conversion", convertStart);
    in.reset(); // the pixel buffer can go back to its pool now
    sendFrame(std::move(out), item.frame);
}

void WriterHalf::sendFrame(ffmpeg::FramePtr out, int64_t frame)
{
    out->pts = frame;
    out->color_primaries = m_video->color_primaries;
    out->color_trc = m_video->color_trc;
    out->colorspace = m_video->colorspace;
    out->color_range = m_video->color_range;
    const double encodeStart = RenderProfile::enabled() ? RenderProfile::now() : 0;
    if (const int rc = avcodec_send_frame(m_video.get(), out.get()); rc < 0)
        throw ffmpeg::MediaError("Cannot encode a frame: " + ffmpeg::errorText(rc) + ".", rc);
    receivePackets();
    RenderProfile::record("writer: encode", encodeStart);
}

void WriterHalf::receivePackets()
{
    for (;;) {
        const int rc = avcodec_receive_packet(m_video.get(), m_packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0)
            throw ffmpeg::MediaError("Cannot encode a frame: " + ffmpeg::errorText(rc) + ".", rc);
        if (m_packet->duration <= 0)
            m_packet->duration = 1; // one frame, in the encoder's 1/fps time base
        writePacket(m_packet.get(), m_videoStream, m_video->time_base);
        av_packet_unref(m_packet.get());
    }
}

void WriterHalf::writePacket(AVPacket* packet, AVStream* stream, AVRational from)
{
    av_packet_rescale_ts(packet, from, stream->time_base);
    packet->stream_index = stream->index;
    std::lock_guard lock(m_muxLock);
    if (const int rc = av_interleaved_write_frame(m_output.get(), packet); rc < 0)
        throw ffmpeg::MediaError(
            "Cannot write " + m_url.filename().string() + ": " + ffmpeg::errorText(rc) + ".", rc);
}

void WriterHalf::closeOutput()
{
    std::lock_guard lock(m_muxLock);
    if (const int rc = av_write_trailer(m_output.get()); rc < 0)
        throw ffmpeg::MediaError(
            "Cannot finish " + m_url.filename().string() + ": " + ffmpeg::errorText(rc) + ".", rc);
    if (const int rc = avio_closep(&m_output->pb); rc < 0)
        throw ffmpeg::MediaError(
            "Cannot finish " + m_url.filename().string() + ": " + ffmpeg::errorText(rc) + ".", rc);
}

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
        if (size > lastSize) {
            lastSize = size;
            lastGrowth = now;
        } else if (now - lastGrowth >= kFinishStallSeconds) {
            const std::string message
                = "export stalled: output file has not grown for 120 seconds during finishWriting";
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
        closeOutput();
        m_file->commit();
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
