#include "render/video/MovieStitch.h"

#include "core/media/FFmpeg.h"
#include "core/support/AtomicFile.h"
#include "render/video/AacEncoder.h"
#include "render/video/RenderError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace glyphory {

namespace fs = std::filesystem;
using ffmpeg::MediaError;

namespace {

constexpr AVRational kSampleTime { 1, AacEncoder::kSampleRate };

struct Part {
    fs::path path;
    ffmpeg::InputPtr input;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    std::string name() const { return path.filename().string(); }
};

Part openPart(const fs::path& path)
{
    Part part { path, ffmpeg::openInputFile(path) };
    for (unsigned i = 0; i < part.input->nb_streams; ++i) {
        AVStream* s = part.input->streams[i];
        const auto type = s->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && !part.video && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            part.video = s;
        else if (type == AVMEDIA_TYPE_AUDIO && !part.audio)
            part.audio = s;
    }
    return part;
}

bool sameVideoFormat(const AVCodecParameters* a, const AVCodecParameters* b)
{
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height
        && a->extradata_size == b->extradata_size
        && (a->extradata_size == 0
            || std::memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) == 0);
}

// The new movie, written to a work file; removed unless close() and the rename succeed.
class RemuxOutput {
public:
    RemuxOutput(const fs::path& work, const AVStream* videoTemplate, bool withAudio)
        : m_work(work)
    {
        AVFormatContext* raw = nullptr;
        if (const int rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr); rc < 0 || !raw)
            throw MediaError("Cannot make an MPEG-4 container: " + ffmpeg::errorText(rc) + ".", rc);
        m_output.reset(raw);
        m_video = avformat_new_stream(raw, nullptr);
        if (!m_video)
            throw MediaError("Out of memory for the video track.");
        if (const int rc = avcodec_parameters_copy(m_video->codecpar, videoTemplate->codecpar); rc < 0)
            throw MediaError("Cannot copy the video format: " + ffmpeg::errorText(rc) + ".", rc);
        m_video->time_base = videoTemplate->time_base;
        m_video->avg_frame_rate = videoTemplate->avg_frame_rate;
        if (withAudio) {
            m_encoder.emplace(true, [this](AVPacket* p) { write(p, m_audio, kSampleTime); });
            m_audio = avformat_new_stream(raw, nullptr);
            if (!m_audio)
                throw MediaError("Out of memory for the audio track.");
            if (const int rc = avcodec_parameters_from_context(m_audio->codecpar, m_encoder->context());
                rc < 0)
                throw MediaError("Cannot describe the audio track: " + ffmpeg::errorText(rc) + ".", rc);
            m_audio->time_base = kSampleTime;
        }
        AVDictionary* protocols = nullptr;
        av_dict_set(&protocols, "protocol_whitelist", "file", 0);
        const std::string target = "file:" + work.string();
        const int orc = avio_open2(&raw->pb, target.c_str(), AVIO_FLAG_WRITE, nullptr, &protocols);
        av_dict_free(&protocols);
        if (orc < 0)
            throw MediaError("Cannot write " + work.string() + ": " + ffmpeg::errorText(orc) + ".", orc);
        if (const int rc = avformat_write_header(raw, nullptr); rc < 0)
            throw MediaError("Cannot start " + work.string() + ": " + ffmpeg::errorText(rc) + ".", rc);
    }

    ~RemuxOutput()
    {
        if (!m_closed) {
            m_output.reset();
            removeIfPresent(m_work);
        }
    }

    AVRational videoTimeBase() const { return m_video->time_base; }
    AacEncoder* audio() { return m_encoder ? &*m_encoder : nullptr; }

    void write(AVPacket* packet, AVStream* stream, AVRational from)
    {
        av_packet_rescale_ts(packet, from, stream->time_base);
        packet->stream_index = stream->index;
        packet->pos = -1;
        if (const int rc = av_interleaved_write_frame(m_output.get(), packet); rc < 0)
            throw MediaError("Cannot write the movie: " + ffmpeg::errorText(rc) + ".", rc);
    }
    void writeVideo(AVPacket* packet, AVRational from) { write(packet, m_video, from); }

    // Finishes the file and forces it to storage; then it may be renamed into place.
    void close()
    {
        if (m_encoder)
            m_encoder->finish();
        if (const int rc = av_write_trailer(m_output.get()); rc < 0)
            throw MediaError("Cannot finish the movie: " + ffmpeg::errorText(rc) + ".", rc);
        if (const int rc = avio_closep(&m_output->pb); rc < 0)
            throw MediaError("Cannot finish the movie: " + ffmpeg::errorText(rc) + ".", rc);
        const int fd = ::open(m_work.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            const int err = errno;
            if (fd >= 0)
                ::close(fd);
            throw FileError("Cannot save", m_work, err);
        }
        ::close(fd);
    }

    // Replaces `destination` with the finished work file.
    void moveInto(const fs::path& destination)
    {
        fs::rename(m_work, destination);
        m_closed = true;
        fsyncFolder(destination.parent_path().empty() ? fs::path(".") : destination.parent_path());
    }

private:
    fs::path m_work;
    ffmpeg::OutputPtr m_output;
    AVStream* m_video = nullptr;
    AVStream* m_audio = nullptr;
    std::optional<AacEncoder> m_encoder;
    bool m_closed = false;
};

// Decodes one part's audio and lays it onto the output's continuous track between the part's
// first and last sample frame: an overlap with what came before is dropped, a gap is silence.
class PartAudio {
public:
    PartAudio(const AVStream* stream, AacEncoder& out, int64_t partStart, int64_t partEnd, double videoStart)
        : m_stream(stream)
        , m_out(out)
        , m_partStart(partStart)
        , m_partEnd(partEnd)
        , m_videoStart(videoStart)
        , m_frame(ffmpeg::makeFrame())
    {
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec)
            throw MediaError("No decoder for the audio track.");
        m_decoder.reset(avcodec_alloc_context3(codec));
        if (!m_decoder)
            throw MediaError("Out of memory for the audio decoder.");
        if (const int rc = avcodec_parameters_to_context(m_decoder.get(), stream->codecpar); rc < 0)
            throw MediaError("Cannot read the audio format: " + ffmpeg::errorText(rc) + ".", rc);
        m_decoder->pkt_timebase = stream->time_base;
        if (const int rc = avcodec_open2(m_decoder.get(), codec, nullptr); rc < 0)
            throw MediaError("Cannot decode the audio: " + ffmpeg::errorText(rc) + ".", rc);
    }

    void feed(const AVPacket* packet)
    {
        if (const int rc = avcodec_send_packet(m_decoder.get(), packet); rc < 0 && rc != AVERROR_EOF)
            throw MediaError("Cannot decode the audio: " + ffmpeg::errorText(rc) + ".", rc);
        receive();
    }

    void finish()
    {
        feed(nullptr);
        if (m_resampler)
            convert(nullptr, 0);
    }

private:
    void receive()
    {
        for (;;) {
            const int rc = avcodec_receive_frame(m_decoder.get(), m_frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            if (rc < 0)
                throw MediaError("Cannot decode the audio: " + ffmpeg::errorText(rc) + ".", rc);
            if (!m_position) {
                const int64_t ts = m_frame->best_effort_timestamp;
                const double t
                    = ts == AV_NOPTS_VALUE ? m_videoStart : double(ts) * av_q2d(m_stream->time_base);
                m_position = m_partStart + std::llround((t - m_videoStart) * AacEncoder::kSampleRate);
                openResampler();
            }
            convert(const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
            av_frame_unref(m_frame.get());
        }
    }

    void openResampler()
    {
        SwrContext* raw = nullptr;
        AVChannelLayout stereo;
        av_channel_layout_default(&stereo, AacEncoder::kChannels);
        const int rc = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, AacEncoder::kSampleRate,
            &m_frame->ch_layout, AVSampleFormat(m_frame->format), m_frame->sample_rate, 0, nullptr);
        m_resampler.reset(raw);
        if (rc < 0 || swr_init(raw) < 0)
            throw MediaError("Cannot convert the audio to 48 kHz stereo.");
    }

    void convert(const uint8_t** in, int count)
    {
        for (;;) {
            const int room = swr_get_out_samples(m_resampler.get(), count) + 32;
            m_samples.resize(size_t(room) * 2);
            uint8_t* out = reinterpret_cast<uint8_t*>(m_samples.data());
            const int made = swr_convert(m_resampler.get(), &out, room, in, count);
            if (made < 0)
                throw MediaError("Cannot convert the audio: " + ffmpeg::errorText(made) + ".", made);
            place(made);
            if (in || made == 0)
                return; // a flush repeats until the resampler is empty
        }
    }

    void place(int64_t count)
    {
        const int64_t start = *m_position;
        *m_position += count;
        const int64_t from = std::max(start, m_out.framesPushed());
        const int64_t to = std::min(start + count, m_partEnd);
        if (from >= to)
            return;
        if (from > m_out.framesPushed())
            m_out.pushSilence(from - m_out.framesPushed());
        m_out.push(m_samples.data() + 2 * (from - start), to - from);
    }

    const AVStream* m_stream;
    AacEncoder& m_out;
    const int64_t m_partStart;
    const int64_t m_partEnd;
    const double m_videoStart;
    ffmpeg::CodecContextPtr m_decoder;
    ffmpeg::SwrPtr m_resampler;
    ffmpeg::FramePtr m_frame;
    std::vector<float> m_samples;
    std::optional<int64_t> m_position;
};

// Copies one part's video (up to `keepSeconds` when given) to `out` starting at `cursor` (in
// the output's video time base) and lays its audio beside it. Returns the part's video length
// in the output's video time base. Read failures throw RenderError "<context>cannot insert …".
int64_t copyPart(Part& part, RemuxOutput& out, int64_t cursor, std::optional<double> keepSeconds,
    const std::string& readFailure)
{
    const AVRational tb = part.video->time_base;
    const AVRational outTb = out.videoTimeBase();
    int64_t videoStart = part.video->start_time;
    std::optional<int64_t> limit; // exclusive end of kept presentation times, relative
    if (keepSeconds)
        limit = std::llround(*keepSeconds * tb.den / tb.num);
    std::optional<int64_t> declared;
    if (part.video->duration != AV_NOPTS_VALUE && part.video->duration > 0)
        declared = part.video->duration;
    if (limit)
        declared = declared ? std::min(*declared, *limit) : *limit;

    AacEncoder* audioOut = out.audio();
    const int64_t partStartSamples = av_rescale_q(cursor, outTb, kSampleTime);
    const double startSeconds = videoStart == AV_NOPTS_VALUE ? 0.0 : double(videoStart) * av_q2d(tb);
    std::optional<PartAudio> audio;
    if (audioOut && part.audio)
        audio.emplace(part.audio, *audioOut, partStartSamples,
            declared ? partStartSamples + av_rescale_q(*declared, tb, kSampleTime)
                     : std::numeric_limits<int64_t>::max(),
            startSeconds);

    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    int64_t videoEnd = 0;
    for (;;) {
        const int rc = av_read_frame(part.input.get(), packet.get());
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0)
            throw RenderError::failed(readFailure + part.name() + ": " + ffmpeg::errorText(rc));
        if (packet->stream_index == part.video->index) {
            if (packet->pts == AV_NOPTS_VALUE)
                packet->pts = packet->dts;
            if (videoStart == AV_NOPTS_VALUE)
                videoStart = packet->pts;
            const int64_t relative = packet->pts - videoStart;
            if (!limit || relative < *limit) {
                videoEnd = std::max(videoEnd, relative + std::max<int64_t>(packet->duration, 0));
                packet->pts = relative;
                if (packet->dts != AV_NOPTS_VALUE)
                    packet->dts -= videoStart;
                // Into the output's time base, then past what the earlier parts hold.
                av_packet_rescale_ts(packet.get(), tb, outTb);
                packet->pts += cursor;
                if (packet->dts != AV_NOPTS_VALUE)
                    packet->dts += cursor;
                out.writeVideo(packet.get(), outTb);
            }
        } else if (audio && packet->stream_index == part.audio->index) {
            audio->feed(packet.get());
        }
        av_packet_unref(packet.get());
    }
    if (audio)
        audio->finish();
    const int64_t length = av_rescale_q(videoEnd, tb, outTb);
    // The audio of this stretch ends exactly where its video does.
    if (audioOut) {
        const int64_t end = av_rescale_q(cursor + length, outTb, kSampleTime);
        if (end > audioOut->framesPushed())
            audioOut->pushSilence(end - audioOut->framesPushed());
    }
    return length;
}

} // namespace

void removeIfPresent(const fs::path& file)
{
    std::error_code ignored;
    fs::remove(file, ignored);
}

void stitchMovies(const std::vector<fs::path>& parts, const fs::path& destination)
{
    if (parts.empty())
        throw RenderError::setup("stitch: no parts");
    std::vector<Part> opened;
    opened.reserve(parts.size());
    bool anyAudio = false;
    for (const fs::path& path : parts) {
        Part part = openPart(path); // an unreadable part ends the stitch with its own error
        if (!part.video)
            throw RenderError::failed("stitch: " + part.name() + " has no video track");
        if (!opened.empty() && !sameVideoFormat(opened.front().video->codecpar, part.video->codecpar))
            throw RenderError::failed(
                "stitch: cannot insert " + part.name() + ": its video format differs from the first part's");
        anyAudio = anyAudio || part.audio;
        opened.push_back(std::move(part));
    }

    const fs::path work = destination.parent_path() / (".stitch-" + destination.filename().string());
    removeIfPresent(work);
    try {
        RemuxOutput out(work, opened.front().video, anyAudio);
        int64_t cursor = 0;
        for (Part& part : opened)
            cursor += copyPart(part, out, cursor, std::nullopt, "stitch: cannot insert ");
        out.close();
        out.moveInto(destination);
    } catch (const RenderError&) {
        removeIfPresent(work);
        throw;
    } catch (const std::exception& e) {
        removeIfPresent(work);
        throw RenderError::failed(std::string("stitch failed: ") + e.what());
    }
}

void trimMovie(const fs::path& movie, double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        throw RenderError::failed("trim failed: the length to keep must be a positive number of seconds");
    Part part = openPart(movie);
    if (!part.video)
        throw RenderError::failed("trim failed: " + part.name() + " has no video track");
    const fs::path work = movie.parent_path() / (".trim-" + movie.filename().string());
    removeIfPresent(work);
    try {
        RemuxOutput out(work, part.video, part.audio != nullptr);
        // Past a billion seconds every movie is shorter; the bound keeps the tick count in range.
        copyPart(part, out, 0, std::min(seconds, 1e9), "trim failed: cannot read ");
        out.close();
        out.moveInto(movie);
    } catch (const RenderError&) {
        removeIfPresent(work);
        throw;
    } catch (const std::exception& e) {
        removeIfPresent(work);
        throw RenderError::failed(std::string("trim failed: ") + e.what());
    }
}

} // namespace glyphory
