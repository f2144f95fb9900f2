/*
 * Makes the narration tests' audio and measures what comes out. Samples are passed around as
 * interleaved floats in `Audio`: `readAudio` fills one from a file and `measure` feeds it to
 * libebur128, a meter separate from the code under test. Source files come either from a callback,
 * frame by frame, or from espeak-ng speech mixed by ffmpeg, which needs both tools installed. A
 * file that cannot be opened or a tool that fails throws `std::runtime_error`.
 */
#include "tests/render/narration/AudioFixtures.h"

#include "tests/support/TestSupport.h"

#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace glyphory::test {

// An empty buffer gives 0, the same as silence.
float Audio::peak() const
{
    float p = 0;
    for (const float s : samples)
        p = std::max(p, std::fabs(s));
    return p;
}

void writeWav(const std::filesystem::path& path, int rate, int channels, std::int64_t frames,
    const std::function<float(std::int64_t, int)>& sample)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    std::vector<float> frame(static_cast<std::size_t>(channels));
    for (std::int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c)
            frame[std::size_t(c)] = sample(i, c);
        sf_writef_float(file, frame.data(), 1);
    }
    sf_close(file);
}

Audio readAudio(const std::filesystem::path& path)
{
    // libsndfile wants the format field to be zero when it opens a file for reading, so the struct
    // must start cleared.
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
    Audio audio;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    // Full scale is 32768 here, as the meter and ffmpeg read 16-bit samples.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    // Fewer frames may arrive than the header declares. The buffer is cut to what was read, so
    // `frames()` counts real audio.
    const sf_count_t got = sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    audio.samples.resize(std::size_t(got) * std::size_t(info.channels));
    return audio;
}

Loudness measure(const Audio& audio)
{
    // `ebur128_destroy` takes a pointer to the pointer, hence the small wrapper as deleter.
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
        ebur128_init(unsigned(audio.channels), static_cast<unsigned long>(audio.rate),
            EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    ebur128_add_frames_float(state.get(), audio.samples.data(), std::size_t(audio.frames()));
    Loudness out;
    ebur128_loudness_global(state.get(), &out.integrated);
    double sample = 0, truePeak = 0;
    // The library keeps peaks per channel, so the loudest channel is picked here. Silence leaves
    // 0, which becomes minus infinity in decibels.
    for (int c = 0; c < audio.channels; ++c) {
        double p = 0;
        ebur128_sample_peak(state.get(), unsigned(c), &p);
        sample = std::max(sample, p);
        ebur128_true_peak(state.get(), unsigned(c), &p);
        truePeak = std::max(truePeak, p);
    }
    out.samplePeakDb = 20 * std::log10(sample);
    out.truePeakDb = 20 * std::log10(truePeak);
    return out;
}

void makeSpeech(const std::filesystem::path& path, int rate, int channels, double volumeDb)
{
    const auto voice = path.parent_path() / (path.stem().string() + "-voice.wav");
    const std::string words = "Welcome back. Today we look at fractions. A fraction names a part of a whole. "
                              "When we cut a pizza into eight equal slices, each slice is one eighth. Two "
                              "slices make two eighths, which is the same as one quarter.";
    const auto spoken = runProcess("espeak-ng", { "-s", "150", "-w", voice.string(), words });
    if (spoken.exitCode != 0)
        throw std::runtime_error("espeak-ng failed: " + spoken.err);
    const std::string r = std::to_string(rate);
    // The right channel carries the voice at 0.8, so the two channels of a stereo file differ.
    const std::string layout = channels == 1 ? "mono|c0=c0" : "stereo|c0=c0|c1=0.8*c0";
    const std::string noise = channels == 1 ? "mono|c0=c0" : "stereo|c0=c0|c1=c0";
    // Clicks stand well above the voice, but not so much that they alone make up its loudness.
    const std::string click = std::to_string(std::min(0.98, std::pow(10.0, (volumeDb + 12) / 20)));
    // `normalize=0` stops amix from scaling its inputs down, which would shift the chosen levels.
    // `duration=first` ends the mix with the voice, because the noise and the clicks have no end
    // of their own.
    const std::string graph = "[0]aresample=" + r + ",volume=" + std::to_string(volumeDb) + "dB,pan=" + layout
        + "[s];[1]pan=" + noise + "[n];[2]pan=" + noise
        + "[k];[s][n][k]amix=inputs=3:duration=first:normalize=0";
    // The fixed seed gives the same noise on every run. Each click lasts under a millisecond.
    const auto mixed = runProcess("ffmpeg",
        { "-v", "error", "-y", "-i", voice.string(), "-f", "lavfi", "-i",
            "anoisesrc=color=pink:amplitude=0.01:seed=7:sample_rate=" + r, "-f", "lavfi", "-i",
            "aevalsrc='if(lt(abs(t-2.0),0.0004)+lt(abs(t-5.5),0.0004)+lt(abs(t-8.2),0.0004)," + click
                + ",0)':s=" + r,
            "-filter_complex", graph, "-c:a", "pcm_s16le", path.string() });
    // Removed before the exit code is looked at, so a failed mix leaves no voice file either.
    std::filesystem::remove(voice);
    if (mixed.exitCode != 0)
        throw std::runtime_error("ffmpeg failed: " + mixed.err);
}

} // namespace glyphory::test
