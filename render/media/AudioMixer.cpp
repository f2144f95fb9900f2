/*
 * Mixes the clips of a timeline into interleaved float samples, pulled block by block from a start
 * frame onward. The constructor turns clips into frame ranges sorted by start; read() opens a
 * reader when a block reaches its clip, adds the reader's samples to the block and drops the
 * reader once the clip ends. Each reader decodes packets, trims to the wanted source time,
 * resamples, stretches if the rate is not 1 and queues the result. Position only moves forward, so
 * blocks must be read in order. writeMixToWav() drives the same loop into a 16-bit file.
 */
#include "render/media/AudioMixer.h"

#include "core/media/FFmpeg.h"
#include "core/support/AtomicFile.h"
#include "render/media/Rounding.h"

#include <QLoggingCategory>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcAudioMix, "app.glyphory.studio.media.audio")

namespace glyphory::media {

namespace {

// Rates outside this range are treated as silence rather than built into an endless chain of
// stretch filters (each atempo stage covers 0.5…100).
constexpr double kMinRate = 1.0 / 256;
constexpr double kMaxRate = 256;
constexpr double kSeekPreroll = 0.1; // seconds decoded before a clip's first sample after a seek

// FFmpeg reports errors as negative codes; zero and positive results pass. The code travels with
// the exception.
void check(int rc, const std::string& what)
{
    if (rc < 0)
        throw ffmpeg::MediaError(what + ": " + ffmpeg::errorText(rc) + ".", rc);
}

} // namespace

// Rounds to the nearest frame and holds the result to 0…2^53, the range in which a double
// represents each whole number exactly. At 48000, 1.5 s gives 72000 and −0.2 s gives 0.
std::int64_t framesIn(double seconds, int rate)
{
    return std::clamp<std::int64_t>(roundedSaturating(seconds * rate), 0, std::int64_t(1) << 53);
}

// Decodes one clip's stretch of a file, converted to the mix format and stretched to the
// clip's rate; answers exactly the samples the clip covers, silence once the file runs out.
class AudioMixer::ClipReader {
public:
    // Opens everything the clip needs or throws. `skipFrames` is how many mix frames of the clip
    // have already passed, which is above 0 only when the mix starts inside it.
    ClipReader(const AudioClip& clip, const AudioFormat& format, std::int64_t skipFrames)
        : m_format(format)
        , m_rate(clip.rate)
    {
        m_input = ffmpeg::openInputFile(clip.file);
        m_stream = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (m_stream < 0)
            throw ffmpeg::MediaError("There is no sound in " + clip.file.string() + ".");
        const AVStream* st = m_input->streams[m_stream];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            throw ffmpeg::MediaError("The sound of " + clip.file.string() + " uses an unsupported codec.");
        m_codec.reset(avcodec_alloc_context3(codec));
        if (!m_codec)
            throw ffmpeg::MediaError("Out of memory for an audio decoder.");
        check(avcodec_parameters_to_context(m_codec.get(), st->codecpar),
            "Cannot read the sound of " + clip.file.string());
        // Decoding stays on the thread that calls read(), without a set of worker threads for each
        // open clip.
        m_codec->thread_count = 1;
        // Gives the decoder the unit of the packets' timestamps; convert() reads frame times in
        // the same unit.
        m_codec->pkt_timebase = st->time_base;
        check(
            avcodec_open2(m_codec.get(), codec, nullptr), "Cannot decode the sound of " + clip.file.string());

        // The mix layout serves the resampler, the stretch filters and the frames sent to them, so
        // it is set before any of these.
        av_channel_layout_default(&m_layout, format.channels);
        SwrContext* swr = nullptr;
        check(swr_alloc_set_opts2(&swr, &m_layout, AV_SAMPLE_FMT_FLT, format.sampleRate, &m_codec->ch_layout,
                  m_codec->sample_fmt, m_codec->sample_rate, 0, nullptr),
            "Cannot convert the sound of " + clip.file.string());
        m_swr.reset(swr);
        // A mono track sounds at full level on both sides of a stereo mix, not 3 dB down.
        if (m_codec->ch_layout.nb_channels == 1) {
            // One weight per output channel for the single input; a mono mix uses just the first.
            // The matrix has to be set before swr_init, which fixes the conversion.
            const double spread[2] = { 1.0, 1.0 };
            check(
                swr_set_matrix(m_swr.get(), spread, 1), "Cannot convert the sound of " + clip.file.string());
        }
        check(swr_init(m_swr.get()), "Cannot convert the sound of " + clip.file.string());

        // Where reading starts: the clip's source start, plus what the mix has already passed.
        m_wanted = clip.sourceStart + double(skipFrames) / format.sampleRate * clip.rate;
        // Land a little early: a decoder of overlapped frames (AAC, MP3) needs the frame before
        // to rebuild the first one right, and what lies before m_wanted is dropped anyway.
        const double ticks = (m_wanted - kSeekPreroll) / av_q2d(st->time_base);
        // A start within the first 0.1 s needs no seek, and the upper bound keeps the cast to 64
        // bits in range. The seek's result is not checked, since convert() drops samples by their
        // time wherever reading begins.
        if (ticks > 0 && ticks < 9.0e18)
            av_seek_frame(m_input.get(), m_stream, std::int64_t(ticks), AVSEEK_FLAG_BACKWARD);
        // Without a graph, push() queues converted samples directly.
        if (m_rate != 1)
            buildStretch();
        m_packet = ffmpeg::makePacket();
        m_frame = ffmpeg::makeFrame();
    }

    ~ClipReader() { av_channel_layout_uninit(&m_layout); }

    // Adds `frames` frames of the clip, times `volume`, into `out`.
    void mixInto(float* out, std::int64_t frames, float volume)
    {
        // Counted in samples, not frames: 1000 stereo frames need 2000 entries.
        const std::size_t need = std::size_t(frames) * m_format.channels;
        // One pump() may yield nothing, for example when it only fed a packet, so it repeats until
        // the queue is long enough or the source has ended.
        while (m_fifo.size() < need && !m_done)
            pump();
        // After the source ends the queue can fall short; the rest of `out` is then left as it
        // was, which adds silence. Surplus samples wait for the next call, so calls must follow
        // one another without gaps.
        const std::size_t take = std::min(need, m_fifo.size());
        for (std::size_t i = 0; i < take; ++i)
            out[i] += m_fifo[i] * volume;
        m_fifo.erase(m_fifo.begin(), m_fifo.begin() + std::ptrdiff_t(take));
    }

private:
    // Builds the chain abuffer → atempo stages → abuffersink, all in the mix format.
    void buildStretch()
    {
        m_graph.reset(avfilter_graph_alloc());
        if (!m_graph)
            throw ffmpeg::MediaError("Out of memory for an audio filter.");
        char layout[64] = {};
        av_channel_layout_describe(&m_layout, layout, sizeof layout);
        // The time base is one mix frame, so the timestamps push() sets are plain frame counts.
        const std::string args = "sample_rate=" + std::to_string(m_format.sampleRate)
            + ":sample_fmt=flt:channel_layout=" + layout + ":time_base=1/"
            + std::to_string(m_format.sampleRate);
        check(avfilter_graph_create_filter(
                  &m_source, avfilter_get_by_name("abuffer"), "in", args.c_str(), nullptr, m_graph.get()),
            "Cannot set up the audio stretch");
        check(avfilter_graph_create_filter(
                  &m_sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, m_graph.get()),
            "Cannot set up the audio stretch");
        // Holds the sink to packed floats, which drainStretch() relies on when it reads data[0] as
        // interleaved samples. It must be set before the graph is configured.
        const AVSampleFormat formats[] = { AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE };
        check(av_opt_set_int_list(m_sink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN),
            "Cannot set up the audio stretch");
        // atempo covers 0.5…100 per stage; slower rates take several halving stages, faster
        // ones hundredfold stages.
        std::string chain;
        // A rate of 0.2 runs 0.2 → 0.4 → 0.8 and gives stages 0.5, 0.5 and 0.8; a rate of 250
        // gives 100 and 2.5. The stages multiply back to the clip's rate.
        double r = m_rate;
        while (r < 0.5) {
            chain += "atempo=0.5,";
            r /= 0.5;
        }
        while (r > 100) {
            chain += "atempo=100,";
            r /= 100;
        }
        chain += "atempo=" + std::to_string(r);
        // The names are seen from the parsed chain's surroundings: the source's open output "in"
        // feeds the chain's start, and the sink's open input "out" takes its end.
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        outputs->name = av_strdup("in");
        outputs->filter_ctx = m_source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = m_sink;
        const int rc = avfilter_graph_parse_ptr(m_graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
        // Freed before the result is checked, so a parse error that throws does not leak them.
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        check(rc, "Cannot set up the audio stretch");
        check(avfilter_graph_config(m_graph.get(), nullptr), "Cannot set up the audio stretch");
    }

    // Decodes a little more and moves it, converted and stretched, into the FIFO.
    void pump()
    {
        // Asks for a finished frame before feeding more, since one packet can yield several.
        // EAGAIN means the decoder needs another packet.
        const int rc = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (rc == 0) {
            convert(m_frame.get());
            av_frame_unref(m_frame.get());
            return;
        }
        // Any other decoder error ends the clip here, as does a decoder with nothing left while
        // draining; what remains of the clip is silent.
        if (rc == AVERROR_EOF || (rc != AVERROR(EAGAIN)) || m_draining) {
            finish();
            return;
        }
        while (true) {
            // End of file and read errors are treated alike: the null packet puts the decoder into
            // draining, and later calls collect the frames it still holds.
            if (av_read_frame(m_input.get(), m_packet.get()) < 0) {
                m_draining = true;
                avcodec_send_packet(m_codec.get(), nullptr);
                return;
            }
            // Packets of other streams are released and passed over; the loop returns after one
            // packet of ours so that its frames can be fetched.
            const bool ours = m_packet->stream_index == m_stream;
            if (ours)
                avcodec_send_packet(m_codec.get(), m_packet.get()); // a damaged packet is skipped
            av_packet_unref(m_packet.get());
            if (ours)
                return;
        }
    }

    // Trims the clip's start, converts one decoded frame to the mix format and hands it on.
    void convert(const AVFrame* f)
    {
        const AVStream* st = m_input->streams[m_stream];
        const int inRate = f->sample_rate > 0 ? f->sample_rate : m_codec->sample_rate;
        if (inRate <= 0 || f->nb_samples <= 0)
            return;
        // A frame without a timestamp continues where the last one ended; for the very first, the
        // −1 in m_position becomes 0.
        const double framePos
            = f->pts != AV_NOPTS_VALUE ? double(f->pts) * av_q2d(st->time_base) : std::max(0.0, m_position);
        m_position = framePos + double(f->nb_samples) / inRate;
        // Drop what lies before the wanted source position (the seek lands on a packet before it)
        // in the file's own samples, before resampling: the first sample kept is then the one
        // at the wanted time, as when a decoder trims, not one up to half a sample off it.
        int skip = 0;
        if (!m_reachedWanted) {
            // Wanting 10.0 s from a frame at 9.99 s and 48000 Hz skips 480 samples. A frame that
            // starts after the wanted time gives a negative count, clamped to 0. Clamping happens
            // before the cast, so a distant position cannot overflow the int.
            skip
                = int(std::clamp<double>(std::floor((m_wanted - framePos) * inRate + 0.5), 0, f->nb_samples));
            // The whole frame lies too early, so m_reachedWanted stays false and the next frame is
            // measured too.
            if (skip >= f->nb_samples)
                return;
            m_reachedWanted = true;
        }
        const auto format = AVSampleFormat(f->format);
        const int bytes = av_get_bytes_per_sample(format);
        const int channels = f->ch_layout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(format);
        // Planar sound has one pointer per channel, each moved on by `skip` samples; packed sound
        // has a single pointer, moved on by `skip` whole frames.
        std::vector<const std::uint8_t*> in(std::size_t(planar ? channels : 1));
        for (std::size_t c = 0; c < in.size(); ++c)
            in[c] = f->extended_data[c]
                + std::size_t(skip) * std::size_t(bytes) * (planar ? 1 : std::size_t(channels));
        const int count = f->nb_samples - skip;
        // An upper bound that counts samples the resampler still holds; `got` says how many were
        // really written, and 0 just means it has kept them for later.
        const int capacity = swr_get_out_samples(m_swr.get(), count);
        if (capacity <= 0)
            return;
        std::vector<float> converted(std::size_t(capacity) * m_format.channels);
        std::uint8_t* out[] = { reinterpret_cast<std::uint8_t*>(converted.data()) };
        const int got = swr_convert(m_swr.get(), out, capacity, in.data(), count);
        if (got <= 0)
            return;
        push(converted.data(), got);
    }

    void push(const float* data, int frames)
    {
        // At rate 1 no graph exists and the samples are already final.
        if (!m_graph) {
            m_fifo.insert(m_fifo.end(), data, data + std::size_t(frames) * m_format.channels);
            return;
        }
        auto frame = ffmpeg::makeFrame();
        frame->format = AV_SAMPLE_FMT_FLT;
        frame->sample_rate = m_format.sampleRate;
        frame->nb_samples = frames;
        // Timestamps count the frames pushed so far, not source time, so the filters see one
        // unbroken stream from 0.
        frame->pts = m_stretchPts;
        m_stretchPts += frames;
        check(av_channel_layout_copy(&frame->ch_layout, &m_layout), "Cannot stretch the sound");
        check(av_frame_get_buffer(frame.get(), 0), "Cannot stretch the sound");
        std::memcpy(frame->data[0], data, std::size_t(frames) * m_format.channels * sizeof(float));
        // The buffer source takes over the frame's data, which is why each push makes a new frame.
        check(av_buffersrc_add_frame(m_source, frame.get()), "Cannot stretch the sound");
        drainStretch();
    }

    void drainStretch()
    {
        auto out = ffmpeg::makeFrame();
        // Both "nothing yet" and "end of stream" are negative and end the loop. One push can yield
        // no frame or several.
        while (av_buffersink_get_frame(m_sink, out.get()) >= 0) {
            const auto* samples = reinterpret_cast<const float*>(out->data[0]);
            m_fifo.insert(m_fifo.end(), samples, samples + std::size_t(out->nb_samples) * m_format.channels);
            av_frame_unref(out.get());
        }
    }

    // Ends the source once. The null frame tells the filters that no more input comes, so they
    // release what they have buffered.
    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        if (m_graph && av_buffersrc_add_frame(m_source, nullptr) >= 0)
            drainStretch(); // the stretch's last samples
    }

    AudioFormat m_format;
    // Source seconds played per second of mix.
    double m_rate;
    AVChannelLayout m_layout {};
    ffmpeg::InputPtr m_input;
    ffmpeg::CodecContextPtr m_codec;
    ffmpeg::SwrPtr m_swr;
    // Empty when the rate is 1.
    ffmpeg::FilterGraphPtr m_graph;
    AVFilterContext* m_source = nullptr; // owned by m_graph
    AVFilterContext* m_sink = nullptr;
    ffmpeg::PacketPtr m_packet;
    ffmpeg::FramePtr m_frame;
    int m_stream = -1;
    // The file has no more packets; the decoder is being emptied.
    bool m_draining = false;
    bool m_done = false;
    // Source time of the first sample to keep, in seconds. With a source start of 10, one second
    // of mix already passed and rate 2, it is 12.
    double m_wanted = 0;
    double m_position = -1; // source seconds of the next decoded sample
    bool m_reachedWanted = false; // the first wanted sample has been converted
    // In mix-rate frames, counted before the stretch.
    std::int64_t m_stretchPts = 0;
    // Interleaved samples in the mix format at the clip's rate, before volume is applied.
    std::deque<float> m_fifo;
};

AudioMixer::AudioMixer(const AudioTimeline& timeline, AudioFormat format, std::int64_t startFrame)
    : m_format(format)
{
    // The format is held to 8000…192000 Hz and one or two channels, so callers must take the real
    // values from format(), not from what they passed in.
    m_format.sampleRate = std::clamp(m_format.sampleRate, 8000, 192000);
    m_format.channels = std::clamp(m_format.channels, 1, 2);
    m_total = framesIn(timeline.duration, m_format.sampleRate);
    for (const auto& track : timeline.tracks)
        for (const auto& clip : track.clips) {
            // NaN would slip through the rate test below, since its comparisons are false.
            if (!std::isfinite(clip.at) || !std::isfinite(clip.length) || !std::isfinite(clip.sourceStart)
                || !std::isfinite(clip.rate))
                continue;
            if (clip.rate < kMinRate || clip.rate > kMaxRate) {
                qCWarning(lcAudioMix)
                    << "a clip at" << clip.at << "s plays at rate" << clip.rate << "and is left silent";
                continue;
            }
            // Both ends are rounded from timeline positions rather than from a rounded length: a
            // clip ending at 1.5 s and one starting there share frame 72000 at 48000 Hz, with
            // neither gap nor overlap. The range excludes `end`.
            const std::int64_t first = std::min(framesIn(clip.at, m_format.sampleRate), m_total);
            const std::int64_t end = std::min(framesIn(clip.at + clip.length, m_format.sampleRate), m_total);
            // A broken gain silences the clip rather than poisoning the whole mix.
            const float gain = std::isfinite(clip.gain) ? clip.gain : 0.0f;
            if (end > first)
                m_clips.push_back({ clip, track.volume * gain, first, end });
        }
    // read() stops looking at the first clip that starts after its block, so the order is
    // required. Open readers are kept with pointers into m_clips, so the list must not change once
    // reading begins.
    std::stable_sort(
        m_clips.begin(), m_clips.end(), [](const Placed& a, const Placed& b) { return a.first < b.first; });
    m_position = std::clamp<std::int64_t>(startFrame, 0, m_total);
}

AudioMixer::~AudioMixer() = default;

// Returns the number of frames written, less than asked near the end and 0 once the mix is over.
std::int64_t AudioMixer::read(float* out, std::int64_t frames)
{
    frames = std::clamp<std::int64_t>(frames, 0, m_total - m_position);
    // Readers add to the block, so it must start as silence.
    std::fill(out, out + frames * m_format.channels, 0.0f);
    const std::int64_t from = m_position;
    const std::int64_t to = from + frames;
    // Open the clips that begin before the end of this block.
    while (m_nextClip < m_clips.size() && m_clips[m_nextClip].first < to) {
        // m_nextClip moves on even for clips that are not opened, so each clip is considered once.
        const Placed& p = m_clips[m_nextClip++];
        // Starting the mix at frame 60000 inside a clip that begins at 48000 skips 12000. A clip
        // reached in normal reading begins within the block and skips 0. One that ended before the
        // start is passed over without opening its file.
        const std::int64_t skip = std::max<std::int64_t>(0, from - p.first);
        if (p.end > from)
            m_open.emplace_back(&p, std::make_unique<ClipReader>(p.clip, m_format, skip));
    }
    for (auto& [placed, reader] : m_open) {
        // The overlap of block and clip. For a block 48000…96000 and a clip 60000…80000, 20000
        // frames are added from frame 12000 of `out`, which in stereo is float 24000.
        const std::int64_t a = std::max(from, placed->first);
        const std::int64_t b = std::min(to, placed->end);
        if (b > a)
            reader->mixInto(out + (a - from) * m_format.channels, b - a, placed->volume);
    }
    // `end` is exclusive, so a clip ending exactly at the block's end is finished; dropping its
    // reader closes its file and decoder.
    std::erase_if(m_open, [&](const auto& o) { return o.first->end <= to; });
    m_position = to;
    return frames;
}

void writeMixToWav(const AudioTimeline& timeline, const std::filesystem::path& target, AudioFormat format)
{
    AudioMixer mixer(timeline, format);
    // A bare file name has an empty parent path, which stands for the current folder.
    const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    removeAtomicWriteLeftovers(folder);
    AtomicOutputFile file(target);
    SF_INFO info {};
    // Taken from the mixer, whose clamped values are the ones the samples really have.
    info.samplerate = mixer.format().sampleRate;
    info.channels = mixer.format().channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // SF_FALSE leaves the descriptor open when the sound file is closed, as `file` still needs it
    // for the commit.
    std::unique_ptr<SNDFILE, decltype(&sf_close)> sf(
        sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE), &sf_close);
    if (!sf)
        throw FileError("Cannot write", target, EIO);
    // Overlapping clips can add up beyond ±1; with clipping on, such samples are held at the
    // 16-bit limits instead of wrapping round.
    sf_command(sf.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Room for one second, 96000 floats for 48000 Hz stereo; the loop asks for the same number of
    // frames and stops when read() returns 0.
    std::vector<float> block(std::size_t(mixer.format().sampleRate) * mixer.format().channels);
    while (const std::int64_t n = mixer.read(block.data(), mixer.format().sampleRate))
        if (sf_writef_float(sf.get(), block.data(), n) != n)
            throw FileError("Cannot write", target, EIO);
    // Closing writes the header's final sizes; the descriptor stays the file's.
    sf.reset();
    // Reached only when each block was written in full and the sound file is closed; a failure
    // before this leaves by exception without a commit.
    file.commit();
}

} // namespace glyphory::media
