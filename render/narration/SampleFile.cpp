/*
 * Turns narration segments into one interleaved float file and reads pieces of it back. decodeMix
 * first resolves and probes each segment to choose the channel count, then has placeSegment
 * decode, resample and write them in turn with positioned writes, and finally reopens the file
 * through SampleFile::open. On the reading side, read, readMono and readPadded go through readRaw,
 * which checks the range before preadAll touches the descriptor. Failures surface as
 * WritingNoiseError, and decodeMix deletes its unfinished file before passing one on.
 */
#include "render/narration/SampleFile.h"

#include "core/lesson/SafePath.h"
#include "core/media/FFmpeg.h"
#include "core/support/AtomicFile.h"
#include "core/support/Uuid.h"
#include "render/media/Rounding.h"
#include "render/narration/NarrationDecoder.h"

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

// Loops because pread may deliver fewer bytes than asked; an interrupted call is retried. A return
// of 0 means the file ended early and counts as a failure, so the buffer is never handed back half
// filled. `frame` only serves the error text.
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

// Positioned writes leave no shared file offset to keep track of, so segments can land in any
// order, and writing past the current end leaves a gap that reads as zeros. Short writes continue
// where they stopped.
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

// Converts the decoder's planar blocks at the file's rate to interleaved float at 48 kHz with
// one channel (mono files) or two (anything wider, mixed down by the resampler's matrix).
class ToMixFormat {
public:
    ToMixFormat(const NarrationDecoder& decoder, int outChannels, const std::string& name)
        : m_channels(outChannels)
    {
        // The layouts are the defaults for the bare channel counts. swr copies them into its
        // context, so both can be released before the result is checked.
        AVChannelLayout in {};
        AVChannelLayout out {};
        av_channel_layout_default(&in, decoder.channels());
        av_channel_layout_default(&out, outChannels);
        SwrContext* raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, SampleFile::sampleRate, &in,
            AV_SAMPLE_FMT_FLTP, decoder.sampleRate(), 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        // Ownership passes to m_swr before rc is examined, so the throw below cannot leak the
        // context.
        m_swr.reset(raw);
        if (rc >= 0)
            rc = swr_init(m_swr.get());
        if (rc < 0)
            throw WritingNoiseError(name + ": " + ffmpeg::errorText(rc));
    }

    // Converts `frames` planar frames (none: what the resampler still holds) and answers the
    // interleaved result.
    std::pair<const float*, std::int64_t> convert(const float* const* planes, int frames)
    {
        // An upper bound that includes samples still buffered from earlier calls, so the output of
        // this call fits in m_out.
        const int capacity = swr_get_out_samples(m_swr.get(), frames);
        if (capacity <= 0)
            return { nullptr, 0 };
        m_out.resize(std::size_t(capacity) * std::size_t(m_channels));
        std::uint8_t* out[] = { reinterpret_cast<std::uint8_t*>(m_out.data()) };
        const int got = swr_convert(m_swr.get(), out, capacity,
            const_cast<const std::uint8_t**>(reinterpret_cast<const std::uint8_t* const*>(planes)), frames);
        // The pointer leads into m_out and holds only until the next convert call, which may
        // resize the buffer; the caller must use the samples first.
        return { m_out.data(), std::max(0, got) };
    }

private:
    ffmpeg::SwrPtr m_swr;
    int m_channels;
    std::vector<float> m_out;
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
    const std::string name = lastComponent(segment.path);
    const int srcChannels = narrationChannelCount(*file);
    std::optional<NarrationDecoder> decoder;
    try {
        decoder.emplace(*file);
    } catch (const std::exception& e) {
        throw WritingNoiseError(name + ": " + e.what());
    }
    ToMixFormat converter(*decoder, srcChannels, name);
    // Offset from source frame to workspace frame. With layout.startT 1.0, a segment at 2.5 s
    // gives 72000, so `first` is 72000 and `skip` 0; one at 0.5 s gives -24000, so `first` is 0
    // and the first 24000 source frames are skipped. At least one of the two is always 0.
    const std::int64_t shift = std::clamp<std::int64_t>(
        roundedSaturating((segment.startT - layout.startT) * SampleFile::sampleRate), -kFrameLimit,
        kFrameLimit);
    const std::int64_t skip = std::max<std::int64_t>(0, -shift);
    const std::int64_t first = std::max<std::int64_t>(0, shift);

    std::int64_t decoded = 0;
    std::int64_t placedEnd = 0;
    std::vector<float> out;
    // Example with skip 100, first 0 and a first block of 1000 frames: from = 100 + 0 - 100 = 0
    // and to = 0 + 0 + 1000 - 100 = 900, so source frames 100 to 999 fill workspace frames 0 to
    // 899.
    const auto place = [&](const float* samples, std::int64_t n) {
        // Source frames decoded ..< decoded + n land at destination frames + shift.
        const std::int64_t from = std::max(decoded, skip) + first - skip;
        const std::int64_t to = std::min(layout.maxFrames, decoded + first + n - skip);
        // False for a block that lies wholly before frame 0 or past maxFrames, and for an empty
        // block, whose sample pointer may be null.
        if (to > from) {
            out.resize(std::size_t(to - from) * std::size_t(wsChannels));
            float* o = out.data();
            for (std::int64_t d = from; d < to; ++d) {
                // Inverts the mapping to an index within this block. Capping the channel at
                // srcChannels - 1 copies a mono source into both channels of a stereo workspace.
                const float* s = samples + (d - first + skip - decoded) * srcChannels;
                for (int j = 0; j < wsChannels; ++j)
                    *o++ = s[std::min(j, srcChannels - 1)];
            }
            pwriteAll(fd, from * wsChannels * 4, out.data(), out.size() * sizeof(float));
            placedEnd = std::max(placedEnd, to);
        }
        // Counts dropped frames too: later blocks depend on it for their position, and a segment
        // that falls entirely outside the timeline is still not reported as having no audio.
        decoded += n;
    };

    constexpr int kBlock = 8192;
    std::vector<std::vector<float>> planes(std::size_t(decoder->channels()), std::vector<float>(kBlock));
    std::vector<float*> pointers;
    pointers.reserve(planes.size());
    // The pointers stay valid because the plane buffers are never resized after this; each read
    // reuses them.
    for (auto& p : planes)
        pointers.push_back(p.data());
    try {
        while (const std::size_t n = decoder->read(pointers.data(), kBlock)) {
            const auto [samples, frames] = converter.convert(pointers.data(), int(n));
            place(samples, frames);
        }
    } catch (const std::exception& e) {
        throw WritingNoiseError(name + " decoded no audio: " + e.what());
    }
    // Rate conversion holds back some samples until it is flushed; without this call the end of
    // the segment would be missing. It must follow the last block, since `decoded` places the
    // remainder.
    const auto [rest, restFrames] = converter.convert(nullptr, 0);
    place(rest, restFrames);
    if (decoded == 0)
        throw WritingNoiseError(name + " decoded no audio");
    return placedEnd;
}
} // namespace

SampleFile SampleFile::open(const std::filesystem::path& path, int channels)
{
    if (channels < 1 || channels > 2)
        throw WritingNoiseError("a mix workspace has one or two channels");
    FileDescriptor f { ::open(path.c_str(), O_RDONLY | O_CLOEXEC) };
    struct stat st { };
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0)
        throw WritingNoiseError("cannot open the mix workspace file");
    // Four bytes per sample: a stereo file of 1003 bytes gives 1003 / 8 = 125 frames.
    SampleFile result(f.fd, std::int64_t(st.st_size) / (4 * channels), channels);
    // The result owns the descriptor now; clearing it here keeps it from having two owners.
    f.fd = -1;
    return result;
}

// The source is left with descriptor -1, which its destructor skips; its frame count stays, but
// reading samples from it fails.
SampleFile::SampleFile(SampleFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_frames(other.m_frames)
    , m_channels(other.m_channels)
{ }

SampleFile& SampleFile::operator=(SampleFile&& other) noexcept
{
    // Without this test, self-assignment would close the descriptor and then keep its stale
    // number.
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
    // Compares against m_frames - frame rather than adding frame and count, which could overflow.
    // The earlier tests make that difference non-negative.
    if (frame < 0 || frame > m_frames || count > m_frames - frame)
        throw WritingNoiseError("mix workspace read failed at frame " + std::to_string(frame));
    preadAll(m_fd, frame * m_channels * 4, std::size_t(count) * std::size_t(m_channels) * 4,
        reinterpret_cast<char*>(interleaved), frame);
}

std::vector<std::vector<float>> SampleFile::read(std::int64_t frame, std::int64_t count) const
{
    // A count below 1 yields one empty array per channel, not an empty outer vector, so callers
    // can still index by channel.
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
    // For frame -1536 and count 2048 in a long file, a is 0 and b is 512: the buffer is zeroed,
    // then 512 frames are read in at frame offset 1536. A range wholly outside the file gives a ==
    // b and stays silent.
    const std::int64_t a = std::clamp<std::int64_t>(frame, 0, m_frames);
    const std::int64_t b = std::clamp<std::int64_t>(frame + count, 0, m_frames);
    std::fill(interleaved, interleaved + count * m_channels, 0.0f);
    if (b > a)
        readRaw(a, b - a, interleaved + (a - frame) * m_channels);
}

// Looks only at the stream parameters and decodes nothing. decodeMix calls it to size the
// workspace, and placeSegment again for each segment's converter.
int narrationChannelCount(const std::filesystem::path& file)
{
    ffmpeg::InputPtr input;
    try {
        input = ffmpeg::openInputFile(file);
    } catch (const ffmpeg::MediaError& e) {
        throw WritingNoiseError(file.filename().string() + ": " + e.what());
    }
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0)
        throw WritingNoiseError(file.filename().string() + " has no audio track");
    return input->streams[stream]->codecpar->ch_layout.nb_channels >= 2 ? 2 : 1;
}

SampleFile decodeMix(const std::vector<AudioSegment>& segments, const std::filesystem::path& bundle,
    const MixLayout& layout, std::optional<int> channels, const std::filesystem::path& folder,
    const std::stop_token& stop)
{
    // Runs over all segments before the workspace exists, even when `channels` is given, so a bad
    // path or a file without audio fails before anything is created.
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
    // O_EXCL makes creation fail if the name is taken, so an existing file is never overwritten;
    // the mode keeps it private to the user.
    FileDescriptor out { ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) };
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
        // The write descriptor is already closed and set to -1, so if this open throws, the
        // handler below only has the file left to remove.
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
