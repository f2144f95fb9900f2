/*
 * Pulls audio through FFmpeg on demand. The constructor picks the stream, opens its codec and
 * settles how many frames the header promises. After that read() copies out of a staging buffer;
 * when that is used up, refill() alternates between taking frames from the codec and feeding it
 * packets, and convert() stages each frame as planar floats. The promise is compared with the
 * frames handed out only when read() has nothing left to give, so a caller has to read until it
 * gets 0 to learn that a file was cut off.
 */
#include "render/narration/NarrationDecoder.h"

#include "core/support/SafeRead.h"
#include "render/narration/NarrationNormalizer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <string_view>

namespace glyphory {
namespace {

using Failure = NarrationNormalizer::Failure;

constexpr int maxSampleRate = 768000;

bool isPcm(AVCodecID id)
{
    // FFmpeg numbers its plain PCM codecs in one block, right before the ADPCM ones.
    return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

// Built byte by byte, so neither the host's byte order nor alignment matters: 44 AC 00 00 (hex)
// gives 44100. Each byte is widened before its shift, because shifting a promoted int by 24 could
// reach the sign bit.
std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

std::uint64_t le64(const unsigned char* p)
{
    return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}

// The frame count a PCM WAVE (or RF64/BW64) header declares. FFmpeg quietly shortens the length
// of a file cut off mid-data to what is there, so the header is read here to notice the cut.
// Sizes of 0 and 0xFFFFFFFF are what streaming writers leave behind: no declaration.
std::optional<std::int64_t> waveDeclaredFrames(const std::filesystem::path& path)
{
    const auto checked = tryOpenForReading(path);
    if (!checked)
        return std::nullopt;
    std::ifstream in(pathOfDescriptor(checked->fd), std::ios::binary);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head))
        return std::nullopt;
    const std::string_view riff(reinterpret_cast<const char*>(head), 4);
    const bool wide = riff == "RF64" || riff == "BW64";
    if ((riff != "RIFF" && !wide) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    // Both values stay 0 until their chunk turns up, so a "data" chunk that comes before them
    // yields no declaration.
    std::uint64_t wideDataSize = 0;
    std::uint32_t blockAlign = 0;
    // The limit bounds the walk through a file made of very many small chunks; without "data"
    // among the first 64, nothing counts as declared.
    for (int chunk = 0; chunk < 64; ++chunk) {
        unsigned char header[8];
        if (!in.read(reinterpret_cast<char*>(header), sizeof header))
            return std::nullopt;
        const std::string_view id(reinterpret_cast<const char*>(header), 4);
        const std::uint32_t size = le32(header + 4);
        if (id == "data") {
            std::uint64_t bytes = size;
            // In the wide variants this value means that the real size stands in the "ds64" chunk.
            if (size == 0xFFFFFFFFu)
                bytes = wide ? wideDataSize : 0;
            if (bytes == 0 || blockAlign == 0)
                return std::nullopt;
            // A trailing partial frame is dropped: 176402 bytes at 4 bytes per frame declare 44100
            // frames.
            return static_cast<std::int64_t>(bytes / blockAlign);
        }
        std::uint32_t consumed = 0;
        if (id == "ds64" && size >= 16) {
            unsigned char body[16];
            if (!in.read(reinterpret_cast<char*>(body), sizeof body))
                return std::nullopt;
            // The first 8 bytes of "ds64" are the size of the whole file's RIFF chunk, the next 8
            // that of the data.
            wideDataSize = le64(body + 8);
            consumed = sizeof body;
        } else if (id == "fmt " && size >= 14) {
            unsigned char body[14];
            if (!in.read(reinterpret_cast<char*>(body), sizeof body))
                return std::nullopt;
            // Block align is the size of one frame over all channels, 4 bytes for 16-bit stereo.
            blockAlign = std::uint32_t(body[12]) | std::uint32_t(body[13]) << 8;
            consumed = sizeof body;
        }
        // Chunks are padded to an even length, which the size field leaves out: an unread chunk of
        // 25 bytes skips 26, a 16-byte "fmt " of which 14 were read skips 2. The size checks above
        // keep `consumed` from exceeding `size`, so the subtraction cannot wrap.
        const std::uint64_t skip = std::uint64_t(size) - consumed + (size & 1u);
        if (!in.seekg(static_cast<std::streamoff>(skip), std::ios::cur))
            return std::nullopt;
    }
    return std::nullopt;
}

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, int code)
{
    throw ffmpeg::MediaError(
        "Cannot " + std::string(what) + " " + path.string() + ": " + ffmpeg::errorText(code) + ".", code);
}

} // namespace

NarrationDecoder::NarrationDecoder(const std::filesystem::path& path)
    : m_path(path)
    , m_input(ffmpeg::openInputFile(path))
    , m_frame(ffmpeg::makeFrame())
{
    const int index = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        throw Failure(Failure::Kind::unsupportedAudio);
    m_streamIndex = index;
    // Discarding the other streams lets the demuxer drop their packets, such as cover art or
    // video, instead of returning them.
    for (unsigned i = 0; i < m_input->nb_streams; ++i)
        if (int(i) != index)
            m_input->streams[i]->discard = AVDISCARD_ALL;
    const AVStream* stream = m_input->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    m_channels = par->ch_layout.nb_channels;
    m_sampleRate = par->sample_rate;
    // Has to come before anything sized by these values: convert() fills a fixed array of
    // maxChannels pointers.
    if (m_channels < 1 || m_channels > maxChannels || m_sampleRate < 1 || m_sampleRate > maxSampleRate)
        throw Failure(Failure::Kind::unsupportedAudio);

    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder)
        throw ffmpeg::MediaError("Cannot decode " + path.string() + ": no decoder for its audio.");
    m_codec.reset(avcodec_alloc_context3(decoder));
    if (!m_codec)
        throw ffmpeg::MediaError("Out of memory for an audio decoder.");
    if (const int rc = avcodec_parameters_to_context(m_codec.get(), par); rc < 0)
        fail(path, "decode", rc);
    // Codec parameters carry no time base, so the decoder is given the stream's to interpret
    // packet timestamps.
    m_codec->pkt_timebase = stream->time_base;
    if (const int rc = avcodec_open2(m_codec.get(), decoder, nullptr); rc < 0)
        fail(path, "decode", rc);

    const bool pcm = isPcm(par->codec_id);
    const std::string_view format = m_input->iformat->name;
    if (format == "wav") {
        // Compressed audio in a WAVE file is left without a declared length, so its end is not
        // checked.
        if (pcm)
            m_declared = waveDeclaredFrames(path);
    } else if ((format == "caf" || format == "aiff") && pcm && stream->nb_frames > 0) {
        // These keep the header's count here even when the data are cut short.
        m_declared = stream->nb_frames;
    } else if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0
        && m_input->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        // Turns time base ticks into frames: 2500 ticks of 1/1000 s at 44100 Hz become 110250. A
        // duration estimated from the bit rate does not get here, as a guess cannot prove that a
        // file was cut.
        m_declared = av_rescale_q(stream->duration, stream->time_base, AVRational { 1, m_sampleRate });
        // A codec with 1152-frame packets may fall 3456 frames short; an unknown frame size of 0
        // counts as 1024, which allows 3072. PCM keeps an allowance of 0.
        if (!pcm)
            m_shortfallAllowed = 3 * std::max(par->frame_size, 1024);
    }

    m_staged.resize(static_cast<std::size_t>(m_channels));
}

NarrationDecoder::~NarrationDecoder() = default;

std::size_t NarrationDecoder::read(float* const* planes, std::size_t capacity)
{
    std::size_t n = 0;
    // Keeps going across codec frames, so a count below `capacity` means the stream has ended: a
    // request for 8192 frames takes eight codec frames of 1024.
    while (n < capacity) {
        if (m_stagedOffset == m_stagedFrames && !refill())
            break;
        const std::size_t take = std::min(capacity - n, m_stagedFrames - m_stagedOffset);
        for (int c = 0; c < m_channels; ++c)
            std::memcpy(
                planes[c] + n, m_staged[std::size_t(c)].data() + m_stagedOffset, take * sizeof(float));
        m_stagedOffset += take;
        n += take;
    }
    m_framesRead += static_cast<std::int64_t>(n);
    // Waiting for the empty read lets the caller have all frames decoded before the cut; the
    // failure comes on the call after them.
    if (n == 0)
        checkComplete();
    return n;
}

// With 100000 frames declared and 3072 allowed to be absent, 96928 frames pass and 96927 throw.
// Without a declared length nothing is checked.
void NarrationDecoder::checkComplete() const
{
    if (m_declared && m_framesRead + m_shortfallAllowed < *m_declared)
        throw Failure(Failure::Kind::truncatedAudio);
}

// Asks the codec for a frame before feeding it, since one packet can yield several frames. Once
// m_decodeEnded is set, later calls return false without touching the codec.
bool NarrationDecoder::refill()
{
    while (!m_decodeEnded) {
        const int received = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (received == 0) {
            m_feed.frameReceived();
            // A frame without samples leaves the staging buffer alone, and the loop goes on to the
            // next one.
            const bool any = m_frame->nb_samples > 0;
            if (any)
                convert(*m_frame);
            av_frame_unref(m_frame.get());
            if (any)
                return true;
            continue;
        }
        if (received == AVERROR_EOF) {
            m_decodeEnded = true;
            break;
        }
        if (received != AVERROR(EAGAIN))
            fail(m_path, "decode", received);

        // The decoder wants more input: the packet it refused last time, or the next one.
        if (m_feed.ended()) {
            m_decodeEnded = true; // drained and still asking: nothing more will come out
            break;
        }
        const auto fed = m_feed.feed(m_input.get(), m_streamIndex, m_codec.get());
        if (fed.step == ffmpeg::PacketFeed::Step::readFailed)
            fail(m_path, "read", fed.code);
        // A packet the decoder rejects ends the read with an error; skipping it would silently
        // shorten the narration.
        if (fed.step == ffmpeg::PacketFeed::Step::sent && fed.code < 0)
            fail(m_path, "decode", fed.code);
    }
    return false;
}

// Overwrites the staging buffer from its start, so it may run only when everything staged has been
// handed out, which read() checks before it calls refill().
void NarrationDecoder::convert(const AVFrame& frame)
{
    if (frame.sample_rate != m_sampleRate || frame.ch_layout.nb_channels != m_channels)
        throw Failure(Failure::Kind::unsupportedAudio);
    const auto frames = static_cast<std::size_t>(frame.nb_samples);
    // Planes only grow, so allocation stops once the largest codec frame has been seen.
    // m_stagedFrames, not the vector size, tells how much is valid.
    for (auto& plane : m_staged)
        if (plane.size() < frames)
            plane.resize(frames);
    m_stagedOffset = 0;
    m_stagedFrames = frames;

    // Samples already in the target layout need no converter.
    if (frame.format == AV_SAMPLE_FMT_FLTP) {
        for (int c = 0; c < m_channels; ++c)
            std::memcpy(m_staged[std::size_t(c)].data(), frame.extended_data[c], frames * sizeof(float));
        return;
    }
    // The converter is kept between frames and rebuilt only when the decoder switches its sample
    // format.
    if (!m_swr || m_swrFormat != frame.format) {
        // Only the sample format changes: same rate, same channels in the same order.
        AVChannelLayout layout;
        av_channel_layout_default(&layout, m_channels);
        SwrContext* raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLTP, m_sampleRate, &layout,
            static_cast<AVSampleFormat>(frame.format), m_sampleRate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        // Taking ownership before `rc` is examined means that a context that fails to initialise
        // is freed as well.
        m_swr.reset(raw);
        if (rc >= 0)
            rc = swr_init(m_swr.get());
        if (rc < 0)
            fail(m_path, "convert the audio of", rc);
        m_swrFormat = frame.format;
    }
    std::array<std::uint8_t*, maxChannels> out {};
    for (int c = 0; c < m_channels; ++c)
        out[std::size_t(c)] = reinterpret_cast<std::uint8_t*>(m_staged[std::size_t(c)].data());
    const int converted = swr_convert(m_swr.get(), out.data(), frame.nb_samples,
        const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (converted < 0)
        fail(m_path, "convert the audio of", converted);
    // The count the converter reports, not the frame's own, decides how much read() may copy.
    m_stagedFrames = static_cast<std::size_t>(converted);
}

} // namespace glyphory
