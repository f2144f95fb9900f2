/*
 * Works out one playback gain for a narration file: gain decodes and measures it, and gainFor
 * turns the measurements into a factor, with 1 wherever there is nothing usable to measure.
 */
#include "preview/sound/NarrationLoudness.h"

#include "render/narration/NarrationDecoder.h"
#include "render/narration/NarrationNormalizer.h"

#include <cmath>

namespace glyphory::preview::NarrationLoudness {

float gainFor(double loudness, float peak)
{
    if (!std::isfinite(loudness) || !(peak > 0) || !std::isfinite(peak))
        return 1.0f;
    // The peak sets the ceiling: at a peak of 0.5 the gain is at most 2, even if the loudness asks
    // for 4.
    float gain = float(std::min(NarrationNormalizer::makeupGain(loudness), 1.0 / double(peak)));
    if (double(gain) * double(peak) > 1.0)
        gain = std::nextafter(gain, 0.0f); // narrowing rounded up past the ceiling
    return gain;
}

float gain(const std::filesystem::path& file, std::stop_token stop)
{
    try {
        NarrationDecoder decoder(file);
        if (decoder.channels() < 1 || decoder.channels() > 2 || decoder.declaredFrames() == std::int64_t(0))
            return 1.0f;
        float peak = 0;
        const double loudness = NarrationNormalizer::integratedLoudness(decoder, stop, &peak);
        // Checked after the pass as well, for a file that did not declare zero frames but yielded
        // none.
        if (decoder.framesRead() == 0)
            return 1.0f;
        return gainFor(loudness, peak);
    } catch (const std::exception&) {
        return 1.0f; // the narration still plays, at its recorded level
    }
}

} // namespace glyphory::preview::NarrationLoudness
