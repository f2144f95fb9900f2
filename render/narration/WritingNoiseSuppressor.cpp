/*
 * Replaces a lesson's narration with one cached mix in which pen noise is turned down. process
 * checks the input, builds a file name from a hash of what the result depends on and returns the
 * existing file if there is one. Otherwise makeReducedMix decodes the narration into a temporary
 * folder and measures the tap lag, and writeReduced streams the mix through the gain plan into the
 * destination. Errors below process travel as exceptions; it catches them and hands back the
 * narration it was given, so rendering can go on.
 */
#include "render/narration/WritingNoiseSuppressor.h"

#include "core/lesson/SafePath.h"
#include "core/support/AtomicFile.h"
#include "core/support/Uuid.h"
#include "render/narration/SpectralResynthesis.h"
#include "render/narration/TapFingerprint.h"

#include <openssl/evp.h>
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory {

namespace {

constexpr std::string_view kResultFolder = "tap-reduced";

struct EvpMdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
// Drops the result of sf_close, which suits clean-up after an error. writeReduced closes the file
// itself on success because there the result counts.
struct SndfileClose {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

// Feed with add, then call hexPrefix once: it finalises the digest, and the context takes no more
// data after that. The order of the add calls is part of the hash.
class Sha256 {
public:
    Sha256()
        : m_ctx(EVP_MD_CTX_new())
    {
        if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) != 1)
            throw WritingNoiseError("cannot compute the narration cache key");
    }
    void add(std::string_view text) { EVP_DigestUpdate(m_ctx.get(), text.data(), text.size()); }
    // A 64-bit float as its 8 IEEE-754 bytes, little-endian.
    void add(double v)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        unsigned char b[8];
        // Shifting, rather than copying memory, gives the same byte order on any host: 1.0 becomes
        // six zero bytes, then F0 3F.
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<unsigned char>(bits >> (8 * i));
        EVP_DigestUpdate(m_ctx.get(), b, sizeof b);
    }
    // Two lower-case digits per byte, so 8 bytes give 16 characters. Asking for more than the
    // digest holds returns the whole digest.
    std::string hexPrefix(int bytes)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_ctx.get(), digest, &length);
        std::string out;
        char two[3];
        for (int i = 0; i < bytes && i < int(length); ++i) {
            std::snprintf(two, sizeof two, "%02x", digest[i]);
            out += two;
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> m_ctx;
};

// Removes the work folder and everything in it when the work ends, however it ends.
struct WorkFolder {
    std::filesystem::path path;
    ~WorkFolder()
    {
        // The error_code overload reports failure without a filesystem exception, which must not
        // leave a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void warnFallback(const std::string& reason)
{
    const std::string line = "glyphory-render: warning: writing-noise suppression failed: " + reason
        + " — muxing the plain narration\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Every narration path must name a file inside the bundle before anything looks at it.
void checkPaths(const std::vector<AudioSegment>& segments, const std::filesystem::path& bundle)
{
    for (const AudioSegment& s : segments)
        if (!resolveInside(bundle, s.path))
            throw WritingNoiseError(
                "the narration path \"" + s.path + "\" does not name a file inside the lesson");
}

// The file's modification time in seconds since 1970 and its size, both 0 when unknown.
std::pair<double, double> fileStamp(const std::filesystem::path& bundle, const std::string& relative)
{
    const auto file = resolveInside(bundle, relative);
    struct stat st { };
    // A file that cannot be examined still gets a stamp, so building the key does not fail here.
    if (!file || ::stat(file->c_str(), &st) != 0)
        return { 0, 0 };
    // A double near 1.7e9 resolves about a quarter of a microsecond, so finer differences in time
    // are lost.
    return { double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9, double(st.st_size) };
}

} // namespace

// Covers the times, the segments and the strokes with their points. Audio files enter by path,
// modification time and size, not by content, so touching a file is enough to get a new key.
std::string WritingNoiseSuppressor::cacheKey(const std::vector<AudioSegment>& keySegments,
    const std::filesystem::path& bundle, const std::vector<Stroke>& kept, double startT, double duration)
{
    Sha256 h;
    // The gain tables and other processing constants are not hashed. After changing them, change
    // this tag too, or existing results will still be returned.
    h.add(std::string_view("writing-noise-1"));
    h.add(startT);
    h.add(duration);
    for (const AudioSegment& s : keySegments) {
        h.add(std::string_view(s.path));
        h.add(s.startT);
        const auto [modified, size] = fileStamp(bundle, s.path);
        h.add(modified);
        h.add(size);
    }
    for (const Stroke& s : kept) {
        h.add(std::string_view(s.id.toString()));
        h.add(std::string_view(s.style.penID));
        for (const StrokePoint& p : s.points) {
            h.add(p.t);
            h.add(p.x);
            h.add(p.y);
            h.add(p.pressure);
        }
    }
    return h.hexPrefix(8);
}

std::vector<AudioSegment> WritingNoiseSuppressor::process(const std::vector<AudioSegment>& narration,
    const std::optional<std::vector<AudioSegment>>& allSegments, const std::filesystem::path& bundle,
    const std::vector<Stroke>& strokes, double startT, double duration, std::stop_token stop)
{
    // Written as a negation so that a NaN duration also returns here.
    if (narration.empty() || !(duration > 0))
        return narration;
    try {
        // A length from a lesson file sizes the whole workspace: refuse what cannot be a lesson.
        if (!std::isfinite(duration) || duration > maxDurationSeconds)
            throw WritingNoiseError(
                "the lesson's length of " + std::to_string(duration) + " s is out of range");
        if (!std::isfinite(startT))
            throw WritingNoiseError("the lesson has no valid start time");
        const std::vector<AudioSegment>& all = allSegments ? *allSegments : narration;
        checkPaths(narration, bundle);
        checkPaths(all, bundle);

        const auto kept = pentap::keptStrokes(strokes);
        // Both lists belong in the key: the first is what gets mixed, the second is what the tap
        // lag is measured on.
        std::vector<AudioSegment> keySegments = narration;
        keySegments.insert(keySegments.end(), all.begin(), all.end());
        const std::string relative = std::string(kResultFolder) + "/mix-"
            + cacheKey(keySegments, bundle, kept, startT, duration) + ".wav";
        const auto destination = resolveInside(bundle, relative);
        if (!destination)
            throw WritingNoiseError(
                "the folder \"" + std::string(kResultFolder) + "\" leads outside the lesson");
        // One segment replaces the whole list. It starts at startT because the mix's first frame
        // is the start of the lesson.
        std::vector<AudioSegment> result { AudioSegment { relative, startT } };
        std::error_code ec;
        // An error while looking counts as not found, and the mix is then made afresh.
        if (std::filesystem::exists(*destination, ec))
            return result;
        makeReducedMix(narration, all, bundle, kept, startT, duration, *destination, stop);
        return result;
    } catch (const WritingNoiseCancelled&) {
        // A cancel is not a failure, so no warning is printed.
        return narration;
    } catch (const std::exception& e) {
        warnFallback(e.what());
        return narration;
    }
}

void WritingNoiseSuppressor::makeReducedMix(const std::vector<AudioSegment>& narration,
    const std::vector<AudioSegment>& allSegments, const std::filesystem::path& bundle,
    const std::vector<Stroke>& kept, double startT, double duration, const std::filesystem::path& destination,
    const std::stop_token& stop)
{
    throwIfCancelled(stop);
    // Must come before the conversion below: casting NaN or an out-of-range double to an integer
    // is undefined.
    if (!std::isfinite(duration) || duration <= 0 || duration > maxDurationSeconds)
        throw WritingNoiseError("the lesson's length of " + std::to_string(duration) + " s is out of range");
    // Rounds up so a last partial frame is covered: 1.00001 s is 48000.48 frames and becomes
    // 48001.
    const MixLayout layout { startT, std::int64_t(std::ceil(duration * SampleFile::sampleRate)) };

    // Declared before the sample files so that it is destroyed after them, on exceptions too. The
    // random name keeps concurrent calls apart.
    WorkFolder work { std::filesystem::temp_directory_path()
        / ("glyphory-tap-" + Uuid::random().toString()) };
    std::error_code ec;
    std::filesystem::create_directories(work.path, ec);
    if (ec)
        throw FileError("Cannot create the folder", work.path, ec.value());

    const SampleFile mix = decodeMix(narration, bundle, layout, std::nullopt, work.path, stop);
    if (mix.frames() == 0)
        throw WritingNoiseError("no narration falls inside the lesson");
    throwIfCancelled(stop);

    std::optional<SampleFile> separate;
    // Decodes a second mix just when the lists differ. It serves the lag estimate alone; the gains
    // are applied to the narration mix.
    if (allSegments != narration)
        separate = decodeMix(allSegments, bundle, layout, 1, work.path, stop);
    const SampleFile& analysis = separate ? *separate : mix;
    const double lag = pentap::estimateTapLag(pentap::onsetTimes(kept, startT), analysis);

    throwIfCancelled(stop);
    // Lowering the offset by the lag moves the stroke times later in the mix: with startT 10 and
    // lag 0.02, a touch at 12.5 lands at 2.52 s.
    writeReduced(mix, kept, destination, startT - lag, stop);
}

void WritingNoiseSuppressor::writeReduced(const SampleFile& mix, const std::vector<Stroke>& kept,
    const std::filesystem::path& destination, double offset, const std::stop_token& stop)
{
    const auto folder = destination.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw FileError("Cannot create the folder", folder, ec.value());

    removeAtomicWriteLeftovers(folder);
    AtomicOutputFile file(destination);
    SF_INFO info {};
    info.samplerate = SampleFile::sampleRate;
    info.channels = mix.channels();
    // A plain WAV header counts bytes in 32 bits; longer mixes need RF64.
    const double dataBytes = double(mix.frames()) * mix.channels() * 4;
    // Samples are 4-byte floats, and 4096 bytes are held back from the 32-bit limit. At 48 kHz,
    // stereo passes to RF64 after roughly 3.1 hours and mono after 6.2.
    info.format = (dataBytes > 4294967295.0 - 4096 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
    // SF_FALSE leaves the descriptor open when libsndfile closes, since it belongs to file, which
    // is still to be committed.
    std::unique_ptr<SNDFILE, SndfileClose> out(sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE));
    if (!out)
        throw WritingNoiseError(std::string("cannot write the cleaned narration: ") + sf_strerror(nullptr));
    const pentap::FrameSink sink = [&](const float* samples, std::int64_t frames) {
        // A short write, such as on a full disk, throws out through applyGains or copyMix, so the
        // commit below is not reached.
        if (sf_writef_float(out.get(), samples, frames) != frames)
            throw WritingNoiseError(
                std::string("cannot write the cleaned narration: ") + sf_strerror(out.get()));
    };

    // Without strokes, or with no more than 2048 frames (about 43 ms), the mix is copied
    // unchanged. The file is written all the same, so the next call with the same key finds it.
    if (mix.frames() > pentap::kFrameSize && !kept.empty()) {
        const auto plan = pentap::planGains(mix, kept, offset, stop);
        if (!plan.empty())
            pentap::applyGains(mix, plan, sink, stop);
        else
            pentap::copyMix(mix, sink, stop);
    } else {
        pentap::copyMix(mix, sink, stop);
    }
    // The header is finished on close; a close that fails leaves a file that must not be kept.
    if (sf_close(out.release()) != 0)
        throw WritingNoiseError("the reduced narration could not be finished");
    // A concurrent call that finished first keeps its file; this one is dropped.
    file.commit(AtomicOutputFile::Existing::keep);
}

} // namespace glyphory
