#pragma once
// Loudness normalisation of narration: one file in, an export-ready copy out. The whole file is
// measured with K-weighted, gated block powers (BS.1770), one makeup gain brings it to -16 LUFS
// (boost capped at +30 dB, no cap on attenuation), a look-ahead limiter keeps every sample at or
// under -1.5 dBFS, and the result is written as 16-bit little-endian PCM in a CAF file. What the
// limiter takes away is measured on the written copy and made up by at most two more passes
// with a corrected gain (still within the boost cap), so that limited speech reaches the target.
//
// Everything here is stateless and synchronous; any thread may call it, for different files at
// the same time. Renders and previews reach it through NarrationNormalizer::Cache
// (NormalizedNarrationCache.h), which owns the destination paths.

#include "core/support/Error.h"

#include <QFuture>

#include <cstddef>
#include <filesystem>
#include <stop_token>

namespace glyphory {

class NarrationDecoder;

class NarrationNormalizer final {
public:
    NarrationNormalizer() = delete;

    static constexpr double targetLoudness = -16.0; // LUFS
    static constexpr double maxBoostDb = 30.0;
    static constexpr float ceiling = 0.8413951f; // -1.5 dBFS as a 32-bit float
    static constexpr std::size_t bufferFrames = 8192;
    // How far the written copy may miss the target before its gain is corrected, and how often.
    static constexpr double correctionTolerance = 0.2; // LU
    static constexpr int maxCorrections = 2;

    // One second-order section in transposed direct form II.
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;

        double process(double x)
        {
            const double y = b0 * x + z1;
            // (b1·x + z2) - a1·y rather than b1·x - a1·y + z2: the same sum, one addition
            // shorter on the path from one output to the next, which bounds the meter's speed.
            z1 = (b1 * x + z2) - a1 * y;
            z2 = b2 * x - a2 * y;
            return y;
        }
        bool operator==(const Biquad&) const = default;
    };
    // The two stages of the K-weighting filter at a sample rate: the +4 dB high shelf, then the
    // high-pass near 38 Hz. Both start with zeroed state.
    static Biquad shelfStage(double sampleRate);
    static Biquad highPassStage(double sampleRate);

    class Failure;
    class Cancelled;
    class Cache;

    // Writes the normalised copy of `source` at `destination` (its folder is created when
    // missing), at the source's sample rate, channel count and exact frame count. The copy
    // appears only by a final rename that never replaces an existing file; its temporary (an
    // AtomicOutputFile) is removed on every failure, and those of interrupted earlier runs are
    // removed first. Throws
    // Failure, Cancelled (when `stop` is requested; checked before every block read),
    // ffmpeg::MediaError (the source cannot be opened or decoded) or FileError.
    static void normalize(const std::filesystem::path& source, const std::filesystem::path& destination,
        std::stop_token stop = {});

    // Integrated loudness in LUFS of everything `source` still holds, or -infinity when no block
    // passes the gates. Throws as normalize() does while reading. `samplePeak`, when given,
    // receives the largest |sample| read in the same pass.
    static double integratedLoudness(
        NarrationDecoder& source, std::stop_token stop = {}, float* samplePeak = nullptr);

    // The linear makeup gain for a measured loudness: reaches -16 LUFS, boosts by at most 30 dB,
    // and is 1 when the loudness is not finite.
    static double makeupGain(double loudness);

    // The shared cache's folder: "app.glyphory.studio/audio-normalized" under the user's XDG
    // cache folder (the temporary folder when there is none). Not created here.
    static std::filesystem::path cacheFolder();

    // The process-wide cache, created on first use, and a shortcut to its normalized().
    static Cache& sharedCache();
    static QFuture<std::filesystem::path> normalized(const std::filesystem::path& source);
};

// The normaliser's own refusals; everything else is the underlying error, passed on.
class NarrationNormalizer::Failure : public Error {
public:
    enum class Kind { unsupportedAudio, truncatedAudio };

    explicit Failure(Kind kind);
    Kind kind() const { return m_kind; }
    bool operator==(const Failure& other) const { return m_kind == other.m_kind; }

    static const char* description(Kind kind);

private:
    Kind m_kind;
};

class NarrationNormalizer::Cancelled : public Error {
public:
    Cancelled()
        : Error("Narration processing was cancelled.")
    { }
};

} // namespace glyphory
