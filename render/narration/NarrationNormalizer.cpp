#include "render/narration/NarrationNormalizer.h"

#include "core/support/AtomicFile.h"
#include "render/narration/LookAheadLimiter.h"
#include "render/narration/LoudnessMeter.h"
#include "render/narration/NarrationDecoder.h"

#include <QLoggingCategory>
#include <QStandardPaths>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcNarration, "app.glyphory.studio.narration", QtInfoMsg)

namespace glyphory {
namespace {

using Failure = NarrationNormalizer::Failure;

// One block of planar float samples, reused for every read.
struct PlanarBlock {
    PlanarBlock(int channels, std::size_t frames)
        : storage(static_cast<std::size_t>(channels), std::vector<float>(frames))
    {
        for (auto& plane : storage)
            planes.push_back(plane.data());
    }
    std::vector<std::vector<float>> storage;
    std::vector<float*> planes;
};

std::size_t readBlock(NarrationDecoder& source, PlanarBlock& block, const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw NarrationNormalizer::Cancelled();
    return source.read(block.planes.data(), NarrationNormalizer::bufferFrames);
}

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

[[noreturn]] void writeFailed(const std::filesystem::path& path, SNDFILE* file)
{
    throw Error("Cannot write " + path.string() + ": " + sf_strerror(file) + ".");
}

} // namespace

NarrationNormalizer::Failure::Failure(Kind kind)
    : Error(description(kind))
    , m_kind(kind)
{ }

const char* NarrationNormalizer::Failure::description(Kind kind)
{
    switch (kind) {
    case Kind::unsupportedAudio:
        return "Narration must contain mono or stereo audio.";
    case Kind::truncatedAudio:
        return "Narration ended before its declared duration.";
    }
    return "";
}

double NarrationNormalizer::integratedLoudness(
    NarrationDecoder& source, std::stop_token stop, float* samplePeak)
{
    LoudnessMeter meter(source.channels(), source.sampleRate());
    PlanarBlock block(source.channels(), bufferFrames);
    float peak = 0;
    while (const std::size_t frames = readBlock(source, block, stop)) {
        meter.add(block.planes.data(), frames);
        if (samplePeak)
            for (const float* plane : block.planes)
                for (std::size_t i = 0; i < frames; ++i)
                    peak = std::max(peak, std::abs(plane[i]));
    }
    if (samplePeak)
        *samplePeak = peak;
    return meter.integratedLoudness();
}

double NarrationNormalizer::makeupGain(double loudness)
{
    if (!std::isfinite(loudness))
        return 1.0;
    return std::pow(10.0, std::min(targetLoudness - loudness, maxBoostDb) / 20.0);
}

namespace {

// Meters the written blocks on a thread of its own, so that measuring the output overlaps
// limiting and writing it. Bounded: add() waits while a few blocks are still queued. Owned and
// fed by one thread; the destructor stops and joins the metering thread.
class BackgroundMeter {
public:
    BackgroundMeter(int channels, double rate, std::size_t maxFrames)
        : m_channels(static_cast<std::size_t>(channels))
        , m_maxFrames(maxFrames)
        , m_meter(channels, rate)
        , m_thread([this] { run(); })
    { }
    ~BackgroundMeter() { close(); }
    BackgroundMeter(const BackgroundMeter&) = delete;
    BackgroundMeter& operator=(const BackgroundMeter&) = delete;

    // Queues `frames` interleaved frames (at most maxFrames).
    void add(const float* interleaved, std::size_t frames)
    {
        std::vector<float> block;
        {
            std::unique_lock lock(m_mutex);
            m_space.wait(lock, [&] { return m_queue.size() < maxQueued || m_error; });
            if (m_error)
                return;
            if (!m_spare.empty()) {
                block = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        block.assign(interleaved, interleaved + frames * m_channels);
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(block));
        }
        m_ready.notify_one();
    }

    // Waits for the queued blocks to be measured; the loudness of everything added.
    double finish()
    {
        close();
        if (m_error)
            std::rethrow_exception(m_error);
        return m_meter.integratedLoudness();
    }

private:
    static constexpr std::size_t maxQueued = 4;

    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    void run()
    {
        try {
            PlanarBlock planar(int(m_channels), m_maxFrames);
            for (;;) {
                std::vector<float> block;
                {
                    std::unique_lock lock(m_mutex);
                    m_ready.wait(lock, [&] { return !m_queue.empty() || m_closed; });
                    if (m_queue.empty())
                        return;
                    block = std::move(m_queue.front());
                    m_queue.pop_front();
                }
                m_space.notify_one();
                const std::size_t frames = block.size() / m_channels;
                for (std::size_t i = 0; i < frames; ++i)
                    for (std::size_t c = 0; c < m_channels; ++c)
                        planar.planes[c][i] = block[i * m_channels + c];
                m_meter.add(planar.planes.data(), frames);
                std::lock_guard lock(m_mutex);
                m_spare.push_back(std::move(block));
            }
        } catch (...) {
            {
                std::lock_guard lock(m_mutex);
                m_error = std::current_exception();
            }
            m_space.notify_one();
        }
    }

    const std::size_t m_channels;
    const std::size_t m_maxFrames;
    LoudnessMeter m_meter; // used by the metering thread until it is joined

    std::mutex m_mutex;
    std::condition_variable m_ready; // a block was queued, or the meter was closed
    std::condition_variable m_space; // a block was taken, or metering failed
    // Guarded by m_mutex:
    std::deque<std::vector<float>> m_queue;
    std::vector<std::vector<float>> m_spare;
    bool m_closed = false;
    std::exception_ptr m_error;

    std::thread m_thread; // last: starts once everything above exists
};

// Writes one limited copy of the source into `fd` (from its start) and measures what it wrote.
double writeLimited(const std::filesystem::path& source, std::int64_t measuredFrames, double gain, int fd,
    const std::filesystem::path& temporary, const std::stop_token& stop)
{
    using N = NarrationNormalizer;
    NarrationDecoder decoder(source);
    const int channels = decoder.channels();
    const int rate = decoder.sampleRate();
    if (channels > 2) // replaced since it was measured
        throw Failure(Failure::Kind::unsupportedAudio);
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        throw FileError("Cannot write", temporary, errno);
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    SndfilePtr out(sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE));
    if (!out)
        throw Error("Cannot write " + temporary.string() + ": " + sf_strerror(nullptr) + ".");

    LookAheadLimiter limiter(channels, rate, static_cast<float>(gain), N::ceiling);
    PlanarBlock block(channels, N::bufferFrames);
    const std::size_t room = std::max(N::bufferFrames, limiter.lookAhead());
    std::vector<float> interleaved(room * std::size_t(channels));
    BackgroundMeter meter(channels, rate, room);
    const auto write = [&](std::size_t frames) {
        if (frames == 0)
            return;
        if (sf_writef_float(out.get(), interleaved.data(), static_cast<sf_count_t>(frames))
            != static_cast<sf_count_t>(frames))
            writeFailed(temporary, out.get());
        meter.add(interleaved.data(), frames);
    };
    while (const std::size_t frames = readBlock(decoder, block, stop))
        write(limiter.process(block.planes.data(), frames, interleaved.data()));
    // The file changed under us: what the first pass measured is no longer all there.
    if (decoder.framesRead() < measuredFrames)
        throw Failure(Failure::Kind::truncatedAudio);
    write(limiter.flush(interleaved.data()));
    if (sf_close(out.release()) != 0)
        throw Error("Cannot write " + temporary.string() + ".");
    return meter.finish();
}

} // namespace

void NarrationNormalizer::normalize(
    const std::filesystem::path& source, const std::filesystem::path& destination, std::stop_token stop)
{
    // Measuring pass.
    double loudness = 0;
    std::int64_t measuredFrames = 0;
    {
        NarrationDecoder decoder(source);
        if (decoder.channels() > 2 || decoder.declaredFrames() == std::int64_t(0))
            throw Failure(Failure::Kind::unsupportedAudio);
        loudness = integratedLoudness(decoder, stop);
        measuredFrames = decoder.framesRead();
        // A container without a declared length shows it is empty only here, before any output.
        if (measuredFrames == 0)
            throw Failure(Failure::Kind::unsupportedAudio);
    }

    const std::filesystem::path folder = destination.parent_path().empty() ? "." : destination.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw FileError("Cannot create the folder", folder, ec.value());
    removeAtomicWriteLeftovers(folder);
    AtomicOutputFile temporary(destination);

    // The limiter takes energy out of every peak it catches; speech whose peaks stand far above
    // its loudness comes out audibly under the target. The shortfall is measured on what was
    // written and made up with a higher gain (within the boost cap), at most twice: first as if
    // every decibel of gain came through, then along the slope the first correction showed.
    double gain = makeupGain(loudness);
    const double maxGain = std::isfinite(loudness) ? std::pow(10.0, maxBoostDb / 20.0) : 1.0;
    double previousGain = 0;
    double previousWritten = 0;
    for (int attempt = 0;; ++attempt) {
        const double written
            = writeLimited(source, measuredFrames, gain, temporary.fd(), temporary.temporaryPath(), stop);
        qCDebug(lcNarration) << "narration" << source.c_str() << "measures" << loudness << "LUFS; gain"
                             << gain << "gives" << written << "LUFS";
        const double shortfall = targetLoudness - written;
        if (attempt == maxCorrections || !std::isfinite(written)
            || std::fabs(shortfall) <= correctionTolerance || gain >= maxGain)
            break;
        double slope = 1.0; // LU out per dB of gain
        if (attempt > 0) {
            slope = (written - previousWritten) / (20 * std::log10(gain / previousGain));
            if (!(slope > 0.05)) // the limiter holds it all: more gain changes nothing
                break;
            slope = std::min(slope, 1.0);
        }
        previousGain = gain;
        previousWritten = written;
        gain = std::min(gain * std::pow(10.0, shortfall / slope / 20.0), maxGain);
    }

    if (!temporary.commit(AtomicOutputFile::Existing::keep))
        throw FileError("Cannot create", destination, EEXIST);
}

std::filesystem::path NarrationNormalizer::cacheFolder()
{
    std::filesystem::path base
        = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString();
    if (base.empty())
        base = std::filesystem::temp_directory_path();
    return base / "app.glyphory.studio" / "audio-normalized";
}

} // namespace glyphory
