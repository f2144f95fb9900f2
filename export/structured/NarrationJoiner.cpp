#include "export/structured/NarrationJoiner.h"

#include "core/lesson/SafePath.h"
#include "core/media/FFmpeg.h"
#include "core/support/AtomicFile.h"
#include "render/narration/NarrationDecoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace glyphory::NarrationJoiner {
namespace {

namespace fs = std::filesystem;

constexpr int kBlock = 8192;
// Start positions are kept where doubles still count single frames.
constexpr double kPositionLimit = 9007199254740992.0; // 2^53

void putLE16(unsigned char* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void putLE32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// The canonical 44-byte header of a mono 16-bit PCM WAVE file holding `frames` frames.
std::array<unsigned char, 44> waveHeader(std::int64_t frames)
{
    const auto dataBytes = std::uint32_t(frames * 2);
    std::array<unsigned char, 44> h {};
    std::memcpy(h.data(), "RIFF", 4);
    putLE32(h.data() + 4, 36 + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    putLE32(h.data() + 16, 16);
    putLE16(h.data() + 20, 1); // linear PCM
    putLE16(h.data() + 22, 1); // mono
    putLE32(h.data() + 24, sampleRate);
    putLE32(h.data() + 28, sampleRate * 2);
    putLE16(h.data() + 32, 2);
    putLE16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    putLE32(h.data() + 40, dataBytes);
    return h;
}

void pwriteAll(int fd, std::int64_t offset, const void* data, std::size_t bytes, const fs::path& file)
{
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, p, bytes, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw FileError("Cannot write", file, n < 0 ? errno : EIO);
        p += n;
        offset += n;
        bytes -= std::size_t(n);
    }
}

std::int16_t toS16(float v)
{
    // Beyond full scale clips instead of wrapping round.
    const float scaled = std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
    return std::int16_t(std::lrintf(scaled));
}

// The decoder's planar float at the file's rate and channels, as 48 kHz mono float.
class ToMono {
public:
    explicit ToMono(const NarrationDecoder& decoder)
    {
        AVChannelLayout in {};
        AVChannelLayout out = AV_CHANNEL_LAYOUT_MONO;
        av_channel_layout_default(&in, decoder.channels());
        SwrContext* raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, sampleRate, &in, AV_SAMPLE_FMT_FLTP,
            decoder.sampleRate(), 0, nullptr);
        av_channel_layout_uninit(&in);
        m_swr.reset(raw);
        if (rc >= 0)
            rc = swr_init(m_swr.get());
        if (rc < 0)
            throw NarrationJoinError(NarrationJoinError::noConverter);
    }

    // Converts `frames` planar frames (none: flushes what the resampler holds).
    std::pair<const float*, int> convert(const float* const* planes, int frames)
    {
        const int capacity = swr_get_out_samples(m_swr.get(), frames);
        if (capacity <= 0)
            return { nullptr, 0 };
        m_out.resize(std::size_t(capacity));
        std::uint8_t* out[] = { reinterpret_cast<std::uint8_t*>(m_out.data()) };
        const int got = swr_convert(m_swr.get(), out, capacity,
            const_cast<const std::uint8_t**>(reinterpret_cast<const std::uint8_t* const*>(planes)), frames);
        if (got < 0)
            throw NarrationJoinError(NarrationJoinError::conversionFailed);
        return { m_out.data(), got };
    }

private:
    ffmpeg::SwrPtr m_swr;
    std::vector<float> m_out;
};

// The segment's file inside the bundle, or none when its path must not be followed.
std::optional<fs::path> segmentFile(const AudioSegment& segment, const fs::path& bundle)
{
    return resolveInside(bundle, segment.path);
}

// The decoder of a segment file. A FIFO or device placed in a lesson is refused before it is
// opened: reading it would block or never end.
std::unique_ptr<NarrationDecoder> openSegment(const fs::path& file)
{
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status))
        throw Error("Cannot open " + file.string() + ": it is not a file.");
    return std::make_unique<NarrationDecoder>(file);
}

// Writes one segment's sound over the output's frames cursor … (the output holds `frames`).
void placeSegment(
    const fs::path& file, std::int64_t cursor, std::int64_t frames, int fd, const fs::path& temp)
{
    const auto opened = openSegment(file);
    NarrationDecoder& decoder = *opened;
    if (cursor >= frames)
        return; // opened, so a broken file still fails; nothing of it can land
    ToMono converter(decoder);
    std::vector<std::vector<float>> planes(std::size_t(decoder.channels()), std::vector<float>(kBlock));
    std::vector<float*> pointers;
    pointers.reserve(planes.size());
    for (auto& p : planes)
        pointers.push_back(p.data());
    std::vector<std::int16_t> pcm;

    const auto place = [&](const float* samples, int n) {
        const std::int64_t d = std::max<std::int64_t>(cursor, 0);
        const std::int64_t s = std::max<std::int64_t>(-cursor, 0);
        const std::int64_t count = std::min<std::int64_t>(frames - d, n - s);
        if (count > 0) {
            pcm.resize(std::size_t(count));
            for (std::int64_t i = 0; i < count; ++i) {
                std::int16_t v = toS16(samples[s + i]);
                if constexpr (std::endian::native == std::endian::big)
                    v = std::int16_t(std::uint16_t(v) << 8 | std::uint16_t(v) >> 8);
                pcm[std::size_t(i)] = v;
            }
            pwriteAll(fd, 44 + d * 2, pcm.data(), pcm.size() * 2, temp);
        }
        cursor += n;
    };

    while (cursor < frames) {
        const std::size_t n = decoder.read(pointers.data(), kBlock);
        if (n == 0)
            break;
        const auto [samples, got] = converter.convert(pointers.data(), int(n));
        place(samples, got);
    }
    if (cursor < frames) {
        const auto [rest, got] = converter.convert(nullptr, 0);
        place(rest, got);
    }
}

} // namespace

std::optional<double> startTime(const std::vector<AudioSegment>& segments)
{
    std::optional<double> earliest;
    for (const AudioSegment& s : segments)
        if (!earliest || s.startT < *earliest)
            earliest = s.startT;
    return earliest;
}

std::optional<double> endTime(const std::vector<AudioSegment>& segments, const fs::path& bundle)
{
    std::optional<double> latest;
    std::vector<float> scratch;
    for (const AudioSegment& s : segments) {
        const auto file = segmentFile(s, bundle);
        if (!file)
            continue;
        const auto opened = openSegment(*file);
        NarrationDecoder& decoder = *opened;
        std::int64_t length = 0;
        if (const auto declared = decoder.declaredFrames()) {
            length = *declared;
        } else {
            // Nothing in the header says how long it is: count by decoding.
            std::vector<std::vector<float>> planes(
                std::size_t(decoder.channels()), std::vector<float>(kBlock));
            std::vector<float*> pointers;
            pointers.reserve(planes.size());
            for (auto& p : planes)
                pointers.push_back(p.data());
            while (decoder.read(pointers.data(), kBlock) > 0) { }
            length = decoder.framesRead();
        }
        const double end = s.startT + double(length) / decoder.sampleRate();
        if (std::isfinite(end) && (!latest || end > *latest))
            latest = end;
    }
    return latest;
}

void join(const std::vector<AudioSegment>& segments, const fs::path& bundle, const fs::path& output,
    double t0, double duration)
{
    // Range-checked as a double before it becomes an integer or sizes a file.
    const double exactFrames = std::round(duration * sampleRate);
    if (!std::isfinite(duration) || !(exactFrames >= 0) || exactFrames > double(maxFrames))
        throw NarrationJoinError(NarrationJoinError::invalidDuration);
    const auto frames = static_cast<std::int64_t>(exactFrames);

    // What a join killed mid-write left behind.
    removeAtomicWriteLeftovers(output.has_parent_path() ? output.parent_path() : fs::path("."));
    AtomicOutputFile out(output);
    const auto header = waveHeader(frames);
    pwriteAll(out.fd(), 0, header.data(), header.size(), out.temporaryPath());
    // The file starts as all silence; the segments are written over it in list order.
    if (::ftruncate(out.fd(), off_t(44 + frames * 2)) != 0)
        throw FileError("Cannot write", out.temporaryPath(), errno);

    for (const AudioSegment& s : segments) {
        const auto file = segmentFile(s, bundle);
        if (!file)
            continue;
        const double position = std::round((s.startT - t0) * sampleRate);
        if (!std::isfinite(position) || std::abs(position) > kPositionLimit)
            continue;
        placeSegment(*file, static_cast<std::int64_t>(position), frames, out.fd(), out.temporaryPath());
    }
    out.commit();
}

} // namespace glyphory::NarrationJoiner
