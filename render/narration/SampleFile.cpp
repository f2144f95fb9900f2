#include "render/narration/SampleFile.h"

#include "core/lesson/SafePath.h"
#include "core/media/FFmpeg.h"
#include "core/support/Uuid.h"
#include "render/scene/Rounding.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory {

namespace {

// Frame positions from outside are kept within ±2^53, where doubles and sums of them stay exact.
constexpr std::int64_t kFrameLimit = std::int64_t(1) << 53;

std::string lastComponent(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

void preadAll(int fd, std::int64_t offset, std::size_t bytes, char* into, std::int64_t frame)
{
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pread(fd, into + done, bytes - done, off_t(offset + std::int64_t(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw WritingNoiseError("mix workspace read failed at frame " + std::to_string(frame));
        done += std::size_t(n);
    }
}

void pwriteAll(int fd, std::int64_t offset, const void* data, std::size_t bytes)
{
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd, p + done, bytes - done, off_t(offset + std::int64_t(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw WritingNoiseError(std::string("cannot write the mix workspace: ") + std::strerror(errno));
        done += std::size_t(n);
    }
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// One narration file opened for decoding: its first audio stream, a decoder, and a converter
// to interleaved float at 48 kHz with the file's own channel count (1, or 2 for anything wider).
struct NarrationDecoder {
    ffmpeg::InputPtr input;
    ffmpeg::CodecContextPtr codec;
    ffmpeg::SwrPtr swr;
    int stream = -1;
    int channels = 1;

    NarrationDecoder(const std::filesystem::path& file, bool convert)
    {
        const std::string name = file.filename().string();
        try {
            input = ffmpeg::openInputFile(file);
        } catch (const ffmpeg::MediaError& e) {
            throw WritingNoiseError(name + ": " + e.what());
        }
        stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream < 0)
            throw WritingNoiseError(name + " has no audio track");
        const AVCodecParameters* par = input->streams[stream]->codecpar;
        channels = par->ch_layout.nb_channels >= 2 ? 2 : 1;
        if (!convert)
            return;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        codec.reset(decoder ? avcodec_alloc_context3(decoder) : nullptr);
        if (!codec)
            throw WritingNoiseError(name + ": unreadable");
        codec->thread_count = 1;
        codec->pkt_timebase = input->streams[stream]->time_base;
        int rc = avcodec_parameters_to_context(codec.get(), par);
        if (rc >= 0)
            rc = avcodec_open2(codec.get(), decoder, nullptr);
        if (rc < 0)
            throw WritingNoiseError(name + ": " + ffmpeg::errorText(rc));

        AVChannelLayout in {};
        if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || codec->ch_layout.nb_channels < 1)
            av_channel_layout_default(&in, std::max(1, codec->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&in, &codec->ch_layout);
        AVChannelLayout out {};
        av_channel_layout_default(&out, channels);
        SwrContext* raw = nullptr;
        rc = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, SampleFile::sampleRate, &in,
            codec->sample_fmt, codec->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        swr.reset(raw);
        if (rc >= 0)
            rc = swr_init(swr.get());
        if (rc < 0)
            throw WritingNoiseError(name + ": " + ffmpeg::errorText(rc));
    }

    // Calls `take(samples, frames)` with every converted block, front to back. False when the
    // file could not be read to its end.
    template<typename Take> bool decodeAll(Take&& take)
    {
        auto packet = ffmpeg::makePacket();
        auto frame = ffmpeg::makeFrame();
        std::vector<float> converted;
        const auto emit = [&](const AVFrame* f) {
            const int capacity = swr_get_out_samples(swr.get(), f ? f->nb_samples : 0);
            if (capacity <= 0)
                return;
            converted.resize(std::size_t(capacity) * std::size_t(channels));
            std::uint8_t* out[] = { reinterpret_cast<std::uint8_t*>(converted.data()) };
            const int got = swr_convert(swr.get(), out, capacity,
                f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr, f ? f->nb_samples : 0);
            if (got > 0)
                take(converted.data(), std::int64_t(got));
        };
        const auto drain = [&]() {
            while (true) {
                const int rc = avcodec_receive_frame(codec.get(), frame.get());
                if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                    return;
                if (rc < 0)
                    return; // a damaged frame is skipped, as players do
                emit(frame.get());
                av_frame_unref(frame.get());
            }
        };
        bool clean = true;
        while (true) {
            const int rc = av_read_frame(input.get(), packet.get());
            if (rc < 0) {
                clean = rc == AVERROR_EOF;
                break;
            }
            if (packet->stream_index == stream)
                avcodec_send_packet(codec.get(), packet.get()); // a damaged packet is skipped
            av_packet_unref(packet.get());
            drain();
        }
        avcodec_send_packet(codec.get(), nullptr);
        drain();
        emit(nullptr); // what the resampler still holds
        return clean;
    }
};

// Writes one segment into the workspace; answers the end of what it placed (0 when nothing).
std::int64_t placeSegment(const AudioSegment& segment, const std::filesystem::path& bundle,
    const MixLayout& layout, int wsChannels, int fd)
{
    const auto file = resolveInside(bundle, segment.path);
    if (!file)
        throw WritingNoiseError(
            "the narration path \"" + segment.path + "\" does not name a file inside the lesson");
    if (!std::isfinite(segment.startT))
        throw WritingNoiseError(
            "the narration segment " + lastComponent(segment.path) + " has no valid start time");
    NarrationDecoder decoder(*file, true);
    const int srcChannels = decoder.channels;
    const std::int64_t shift = std::clamp<std::int64_t>(
        roundedSaturating((segment.startT - layout.startT) * SampleFile::sampleRate), -kFrameLimit,
        kFrameLimit);
    const std::int64_t skip = std::max<std::int64_t>(0, -shift);
    const std::int64_t first = std::max<std::int64_t>(0, shift);

    std::int64_t decoded = 0;
    std::int64_t placedEnd = 0;
    std::vector<float> out;
    const bool clean = decoder.decodeAll([&](const float* samples, std::int64_t n) {
        // Source frames decoded ..< decoded + n land at destination frames + shift.
        const std::int64_t from = std::max(decoded, skip) + first - skip;
        const std::int64_t to = std::min(layout.maxFrames, decoded + first + n - skip);
        if (to > from) {
            out.resize(std::size_t(to - from) * std::size_t(wsChannels));
            float* o = out.data();
            for (std::int64_t d = from; d < to; ++d) {
                const float* s = samples + (d - first + skip - decoded) * srcChannels;
                for (int j = 0; j < wsChannels; ++j)
                    *o++ = s[std::min(j, srcChannels - 1)];
            }
            pwriteAll(fd, from * wsChannels * 4, out.data(), out.size() * sizeof(float));
            placedEnd = std::max(placedEnd, to);
        }
        decoded += n;
    });
    if (!clean || decoded == 0)
        throw WritingNoiseError(lastComponent(segment.path) + " decoded no audio");
    return placedEnd;
}

} // namespace

SampleFile SampleFile::open(const std::filesystem::path& path, int channels)
{
    if (channels < 1 || channels > 2)
        throw WritingNoiseError("a mix workspace has one or two channels");
    Fd f { ::open(path.c_str(), O_RDONLY | O_CLOEXEC) };
    struct stat st { };
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0)
        throw WritingNoiseError("cannot open the mix workspace file");
    SampleFile result(f.fd, std::int64_t(st.st_size) / (4 * channels), channels);
    f.fd = -1;
    return result;
}

SampleFile::SampleFile(SampleFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_frames(other.m_frames)
    , m_channels(other.m_channels)
{ }

SampleFile& SampleFile::operator=(SampleFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_frames = other.m_frames;
        m_channels = other.m_channels;
    }
    return *this;
}

SampleFile::~SampleFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void SampleFile::readRaw(std::int64_t frame, std::int64_t count, float* interleaved) const
{
    if (count <= 0)
        return;
    if (frame < 0 || frame > m_frames || count > m_frames - frame)
        throw WritingNoiseError("mix workspace read failed at frame " + std::to_string(frame));
    preadAll(m_fd, frame * m_channels * 4, std::size_t(count) * std::size_t(m_channels) * 4,
        reinterpret_cast<char*>(interleaved), frame);
}

std::vector<std::vector<float>> SampleFile::read(std::int64_t frame, std::int64_t count) const
{
    std::vector<std::vector<float>> channels(static_cast<std::size_t>(m_channels));
    if (count < 1)
        return channels;
    std::vector<float> raw(std::size_t(count) * std::size_t(m_channels));
    readRaw(frame, count, raw.data());
    for (int c = 0; c < m_channels; ++c) {
        auto& ch = channels[std::size_t(c)];
        ch.resize(std::size_t(count));
        for (std::int64_t i = 0; i < count; ++i)
            ch[std::size_t(i)] = raw[std::size_t(i * m_channels + c)];
    }
    return channels;
}

std::vector<float> SampleFile::readMono(std::int64_t frame, std::int64_t count) const
{
    if (count < 1)
        return {};
    std::vector<float> raw(std::size_t(count) * std::size_t(m_channels));
    readRaw(frame, count, raw.data());
    if (m_channels == 1)
        return raw;
    std::vector<float> mono(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        mono[std::size_t(i)] = (raw[std::size_t(2 * i)] + raw[std::size_t(2 * i + 1)]) * 0.5f;
    return mono;
}

void SampleFile::readPadded(std::int64_t frame, std::int64_t count, float* interleaved) const
{
    if (count <= 0)
        return;
    const std::int64_t a = std::clamp<std::int64_t>(frame, 0, m_frames);
    const std::int64_t b = std::clamp<std::int64_t>(frame + count, 0, m_frames);
    std::fill(interleaved, interleaved + count * m_channels, 0.0f);
    if (b > a)
        readRaw(a, b - a, interleaved + (a - frame) * m_channels);
}

int narrationChannelCount(const std::filesystem::path& file)
{
    return NarrationDecoder(file, false).channels;
}

SampleFile decodeMix(const std::vector<AudioSegment>& segments, const std::filesystem::path& bundle,
    const MixLayout& layout, std::optional<int> channels, const std::filesystem::path& folder,
    const std::stop_token& stop)
{
    int detected = 1;
    for (const AudioSegment& s : segments) {
        const auto file = resolveInside(bundle, s.path);
        if (!file)
            throw WritingNoiseError(
                "the narration path \"" + s.path + "\" does not name a file inside the lesson");
        detected = std::max(detected, narrationChannelCount(*file));
    }
    const int wsChannels = std::clamp(channels.value_or(detected), 1, 2);

    const auto path = folder / ("mix-" + Uuid::random().toString() + ".f32");
    Fd out { ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) };
    if (out.fd < 0)
        throw WritingNoiseError("cannot create the mix workspace file");
    try {
        std::int64_t end = 0;
        for (const AudioSegment& s : segments) {
            throwIfCancelled(stop);
            end = std::max(end, placeSegment(s, bundle, layout, wsChannels, out.fd));
        }
        // Frames between segments were never written: the file reads them as zeros.
        if (::ftruncate(out.fd, off_t(end * wsChannels * 4)) != 0)
            throw WritingNoiseError(std::string("cannot size the mix workspace: ") + std::strerror(errno));
        ::close(std::exchange(out.fd, -1));
        return SampleFile::open(path, wsChannels);
    } catch (...) {
        if (out.fd >= 0)
            ::close(std::exchange(out.fd, -1));
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw;
    }
}

} // namespace glyphory
