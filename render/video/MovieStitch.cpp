#include "render/video/MovieStitch.h"

#include "core/media/FFmpeg.h"
#include "core/support/AtomicFile.h"
#include "render/video/AacEncoder.h"
#include "render/video/RenderError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace glyphory {

namespace fs = std::filesystem;
using ffmpeg::MediaError;

namespace {

constexpr AVRational kSampleTime { 1, AacEncoder::kSampleRate };
constexpr int64_t kAacFrame = 1024; // sample frames per AAC packet
// Frames a later part's encoder runs before it takes over from the part before it.
constexpr int64_t kTakeOverWarmUp = 2;

// Where a part whose video starts at sample frame `start` of the joined timeline takes the
// audio over: the AAC frame boundary one frame before the one at or below its start.
int64_t takeOverPoint(int64_t start)
{
    return start / kAacFrame * kAacFrame - kAacFrame;
}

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

// The new movie, written to a work file beside `destination`; removed unless close() and the
// rename succeed.
class RemuxOutput {
public:
    // The audio is encoded afresh when `withAudio`, or copied as it is from `audioTemplate`.
    RemuxOutput(const fs::path& destination, const AVStream* videoTemplate, bool withAudio,
        const AVStream* audioTemplate = nullptr)
        : m_file(destination)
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
        } else if (audioTemplate) {
            m_audio = avformat_new_stream(raw, nullptr);
            if (!m_audio)
                throw MediaError("Out of memory for the audio track.");
            if (const int rc = avcodec_parameters_copy(m_audio->codecpar, audioTemplate->codecpar); rc < 0)
                throw MediaError("Cannot copy the audio format: " + ffmpeg::errorText(rc) + ".", rc);
            m_audio->codecpar->codec_tag = 0;
            m_audio->time_base = kSampleTime;
        }
        AVDictionary* protocols = nullptr;
        av_dict_set(&protocols, "protocol_whitelist", "file", 0);
        const fs::path& work = m_file.temporaryPath();
        const std::string target = "file:" + work.string();
        const int orc = avio_open2(&raw->pb, target.c_str(), AVIO_FLAG_WRITE, nullptr, &protocols);
        av_dict_free(&protocols);
        if (orc < 0)
            throw MediaError("Cannot write " + work.string() + ": " + ffmpeg::errorText(orc) + ".", orc);
        if (const int rc = avformat_write_header(raw, nullptr); rc < 0)
            throw MediaError("Cannot start " + work.string() + ": " + ffmpeg::errorText(rc) + ".", rc);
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
    void writeCopiedAudio(AVPacket* packet) { write(packet, m_audio, kSampleTime); }

    // Finishes the file and puts it in place of the destination.
    void commit()
    {
        if (m_encoder)
            m_encoder->finish();
        if (const int rc = av_write_trailer(m_output.get()); rc < 0)
            throw MediaError("Cannot finish the movie: " + ffmpeg::errorText(rc) + ".", rc);
        if (const int rc = avio_closep(&m_output->pb); rc < 0)
            throw MediaError("Cannot finish the movie: " + ffmpeg::errorText(rc) + ".", rc);
        m_file.commit();
    }

private:
    AtomicOutputFile m_file; // before the muxer: it outlives the muxer's own descriptor
    ffmpeg::OutputPtr m_output;
    AVStream* m_video = nullptr;
    AVStream* m_audio = nullptr;
    std::optional<AacEncoder> m_encoder;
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

// The stretch of the joined audio track (sample frames of the output) that one part's packets
// fill when they are copied as they are.
struct AudioWindow {
    int64_t from = std::numeric_limits<int64_t>::min();
    int64_t to = std::numeric_limits<int64_t>::max();
};

// Where a part's video starts, in sample frames of its own clock; its audio is placed from there.
int64_t videoStartSamples(const Part& part)
{
    const int64_t start = part.video->start_time;
    return start == AV_NOPTS_VALUE ? 0 : av_rescale_q(start, part.video->time_base, kSampleTime);
}

// Copies one part's video (up to `keepSeconds` when given) to `out` starting at `cursor` (in
// the output's video time base) and lays its audio beside it: decoded and encoded afresh, or,
// with `copyAudio`, its packets in that window copied as they are. Returns the part's video
// length in the output's video time base. Read failures throw RenderError "<context>cannot
// insert …".
int64_t copyPart(Part& part, RemuxOutput& out, int64_t cursor, std::optional<double> keepSeconds,
    const std::string& readFailure, std::optional<AudioWindow> copyAudio = std::nullopt)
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
    const int64_t audioShift = partStartSamples - videoStartSamples(part);
    if (audioOut && part.audio && !copyAudio)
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
        } else if (copyAudio && part.audio && packet->stream_index == part.audio->index) {
            const int64_t at = av_rescale_q(packet->pts, part.audio->time_base, kSampleTime) + audioShift;
            if (at >= copyAudio->from && at < copyAudio->to) {
                // The reader's marks for the part's own start (priming to skip, packets before
                // its edit) do not apply where the packets sit now.
                av_packet_free_side_data(packet.get());
                packet->flags &= ~AV_PKT_FLAG_DISCARD;
                packet->pts = packet->dts = at;
                // Every packet holds a whole AAC frame; the reader may have shortened the last one
                // of the part to its millisecond length.
                packet->duration = std::min(kAacFrame, copyAudio->to - at);
                out.writeCopiedAudio(packet.get());
            }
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

bool sameAudioFormat(const AVStream* a, const AVStream* b)
{
    const AVCodecParameters* x = a->codecpar;
    const AVCodecParameters* y = b->codecpar;
    return av_cmp_q(a->time_base, kSampleTime) == 0 && av_cmp_q(b->time_base, kSampleTime) == 0
        && x->codec_id == AV_CODEC_ID_AAC && y->codec_id == AV_CODEC_ID_AAC
        && x->sample_rate == y->sample_rate && x->ch_layout.nb_channels == y->ch_layout.nb_channels
        && x->extradata_size == y->extradata_size
        && (x->extradata_size == 0
            || std::memcmp(x->extradata, y->extradata, size_t(x->extradata_size)) == 0);
}

// A part's timing read from its packets without decoding: how much video is kept (up to
// `keepSeconds`, as copyPart keeps it) and where its audio packets lie.
struct PartTimes {
    int64_t videoLength = 0; // in the part's video time base
    int64_t audioStart = 0; // sample frames from the part's video start
    int64_t audioEnd = 0;
    bool audioContiguous = false; // packets one after another, none without a time or length
};

std::optional<PartTimes> readPartTimes(const fs::path& path, std::optional<double> keepSeconds)
{
    Part part = openPart(path);
    if (!part.video || !part.audio)
        return std::nullopt;
    const AVRational tb = part.video->time_base;
    int64_t videoStart = part.video->start_time;
    std::optional<int64_t> limit;
    if (keepSeconds)
        limit = std::llround(*keepSeconds * tb.den / tb.num);
    const int64_t shift = -videoStartSamples(part);
    PartTimes times;
    std::optional<int64_t> audioNext;
    bool contiguous = true;
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    for (;;) {
        const int rc = av_read_frame(part.input.get(), packet.get());
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return std::nullopt; // the copy itself reports the failure
        if (packet->stream_index == part.video->index) {
            const int64_t pts = packet->pts == AV_NOPTS_VALUE ? packet->dts : packet->pts;
            if (videoStart == AV_NOPTS_VALUE)
                videoStart = pts;
            const int64_t relative = pts - videoStart;
            if (!limit || relative < *limit)
                times.videoLength
                    = std::max(times.videoLength, relative + std::max<int64_t>(packet->duration, 0));
        } else if (packet->stream_index == part.audio->index) {
            if (packet->pts == AV_NOPTS_VALUE || packet->duration <= 0)
                contiguous = false;
            else {
                const int64_t at = av_rescale_q(packet->pts, part.audio->time_base, kSampleTime) + shift;
                if (!audioNext)
                    times.audioStart = at;
                else if (at != *audioNext)
                    contiguous = false;
                audioNext = at + av_rescale_q(packet->duration, part.audio->time_base, kSampleTime);
            }
        }
        av_packet_unref(packet.get());
    }
    times.audioEnd = audioNext.value_or(times.audioStart);
    times.audioContiguous = contiguous && audioNext;
    return times;
}

// The windows in which each part's audio packets, copied as they are, make one continuous
// track that ends with the video; none when they cannot, and the audio is encoded afresh.
// At each join the later part takes over on a frame boundary of the AAC frame grid a frame or
// two before its video starts: its audio must start on the grid of the first part's with
// kTakeOverWarmUp frames to spare there (audioLeadInFrames), and the part before must reach a
// frame past it, so that the decoder's overlapping frames meet real sound on both sides.
std::optional<std::vector<AudioWindow>> packetJoin(
    const std::vector<Part>& parts, std::optional<double> keepSeconds, AVRational outTb)
{
    std::vector<AudioWindow> windows;
    int64_t cursor = 0; // in outTb
    int64_t cursorSamples = 0;
    std::optional<int64_t> previousEnd;
    int64_t firstStart = 0;
    for (const Part& part : parts) {
        if (!part.audio || !sameAudioFormat(part.audio, parts.front().audio))
            return std::nullopt;
        const auto times = readPartTimes(part.path, keepSeconds);
        if (!times || !times->audioContiguous)
            return std::nullopt;
        const int64_t start = cursorSamples + times->audioStart;
        if (windows.empty())
            firstStart = start;
        else {
            if (start % kAacFrame != 0 || firstStart % kAacFrame != 0)
                return std::nullopt;
            const int64_t takeOver = takeOverPoint(cursorSamples);
            if (start > takeOver - kTakeOverWarmUp * kAacFrame - kAacFrame
                || *previousEnd < takeOver + kAacFrame || takeOver < windows.back().from)
                return std::nullopt;
            windows.back().to = takeOver;
            windows.push_back({ takeOver, 0 });
        }
        if (windows.empty())
            windows.push_back({});
        previousEnd = cursorSamples + times->audioEnd;
        cursor += av_rescale_q(times->videoLength, part.video->time_base, outTb);
        // Joins on whole sample frames only; a clock that does not divide evenly is encoded afresh.
        if ((cursor * AacEncoder::kSampleRate * outTb.num) % outTb.den != 0)
            return std::nullopt;
        cursorSamples = cursor * AacEncoder::kSampleRate * outTb.num / outTb.den;
    }
    // The last part's audio must last as long as the video; the cut of a longer one is exact.
    // A track's length in the container is whole milliseconds, so what the reader reports for
    // the last packet may fall short of the samples it holds by less than one.
    if (*previousEnd < cursorSamples - AacEncoder::kSampleRate / 1000)
        return std::nullopt;
    windows.back().to = cursorSamples;
    return windows;
}

// Joins the parts (the first `keepSeconds` of a single one, when given) into a work file and
// moves it onto `destination`: the audio packets are copied when packetJoin allows it, otherwise
// the audio is decoded and encoded afresh as one continuous track. What killed runs left beside
// `destination` is removed first.
void remux(std::vector<Part>& opened, const fs::path& destination, std::optional<double> keepSeconds,
    const std::string& readFailure)
{
    removeAtomicWriteLeftovers(destination.parent_path().empty() ? fs::path(".") : destination.parent_path());
    bool anyAudio = false;
    for (const Part& part : opened)
        anyAudio = anyAudio || part.audio;
    std::optional<std::vector<AudioWindow>> windows;
    if (anyAudio)
        windows = packetJoin(opened, keepSeconds, opened.front().video->time_base);
    RemuxOutput out(
        destination, opened.front().video, anyAudio && !windows, windows ? opened.front().audio : nullptr);
    int64_t cursor = 0;
    for (size_t i = 0; i < opened.size(); ++i)
        cursor += copyPart(opened[i], out, cursor, keepSeconds, readFailure,
            windows ? std::optional<AudioWindow>((*windows)[i]) : std::nullopt);
    out.commit();
}

} // namespace

int64_t audioLeadInFrames(int64_t startFrame)
{
    if (startFrame <= 0)
        return 0;
    const int64_t gridStart = std::max<int64_t>(0, takeOverPoint(startFrame) - kTakeOverWarmUp * kAacFrame);
    return startFrame - gridStart;
}

void stitchMovies(const std::vector<fs::path>& parts, const fs::path& destination)
{
    if (parts.empty())
        throw RenderError::setup("stitch: no parts");
    std::vector<Part> opened;
    opened.reserve(parts.size());
    for (const fs::path& path : parts) {
        Part part = openPart(path); // an unreadable part ends the stitch with its own error
        if (!part.video)
            throw RenderError::failed("stitch: " + part.name() + " has no video track");
        if (!opened.empty() && !sameVideoFormat(opened.front().video->codecpar, part.video->codecpar))
            throw RenderError::failed(
                "stitch: cannot insert " + part.name() + ": its video format differs from the first part's");
        opened.push_back(std::move(part));
    }

    try {
        remux(opened, destination, std::nullopt, "stitch: cannot insert ");
    } catch (const RenderError&) {
        throw;
    } catch (const std::exception& e) {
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
    try {
        std::vector<Part> opened;
        opened.push_back(std::move(part));
        // Past a billion seconds every movie is shorter; the bound keeps the tick count in range.
        remux(opened, movie, std::min(seconds, 1e9), "trim failed: cannot read ");
    } catch (const RenderError&) {
        throw;
    } catch (const std::exception& e) {
        throw RenderError::failed(std::string("trim failed: ") + e.what());
    }
}

} // namespace glyphory
