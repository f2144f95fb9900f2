/*
 * Makes small movies with predictable content and measures finished ones with external tools.
 * writeMovie draws frames and tones and pushes them through the real VideoWriter, so the video
 * tests also exercise the writer. The measuring helpers run ffprobe or ffmpeg as separate
 * processes and throw when the tool fails, which keeps a broken movie from passing as an empty
 * result. Nothing is kept between calls, and frames and tones depend only on their arguments.
 */
#include "MovieTestSupport.h"

#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace glyphory::test {

namespace fs = std::filesystem;

void drawTestFrame(PixelBuffer& buffer, int64_t frame, bool noise)
{
    // Seeding from the frame number makes the noise differ between frames yet repeat exactly for
    // the same frame. The unsigned arithmetic wraps by design.
    uint32_t state = uint32_t(frame) * 2654435761u + 1;
    for (int y = 0; y < buffer.height(); ++y) {
        uint8_t* p = buffer.row(y);
        for (int x = 0; x < buffer.width(); ++x, p += 4) {
            int n = 0;
            if (noise) {
                state = state * 1664525u + 1013904223u;
                // The top six bits give 0 to 63, so the noise runs from -32 to 31.
                n = int(state >> 26) - 32;
            }
            // Without the clamp, 250 + 31 = 281 would wrap to 25 and turn a bright pixel dark.
            const auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            // Bytes are in blue, green, red, alpha order. The blue ramp moves 4 pixels a frame and
            // the green one 2, each wrapping at 256.
            p[0] = clamp(((x + int(frame) * 4) & 255) + n);
            p[1] = clamp(((y + int(frame) * 2) & 255) + n);
            p[2] = clamp(((x + y) / 2 & 255) + n);
            p[3] = 255;
        }
    }
}

// The colour is stored as given, so the caller must already have scaled it by alpha, with no
// channel above a.
void fillPremultiplied(PixelBuffer& buffer, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    for (int y = 0; y < buffer.height(); ++y) {
        uint8_t* p = buffer.row(y);
        for (int x = 0; x < buffer.width(); ++x, p += 4) {
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = a;
        }
    }
}

std::vector<float> toneSamples(int64_t firstFrame, int64_t frames)
{
    std::vector<float> out(size_t(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
        // Time counts from the absolute frame index, so pieces made by successive calls join
        // without a jump in phase.
        const double t = double(firstFrame + i) / 48000.0;
        // Averaged to mono, the two tones of amplitude 0.25 have an RMS level of about 0.125,
        // which is why tests can take 0.1 as the mark for audible sound.
        out[size_t(2 * i)] = float(0.25 * std::sin(2 * M_PI * 440 * t));
        out[size_t(2 * i + 1)] = float(0.25 * std::sin(2 * M_PI * 660 * t));
    }
    return out;
}

void writeMovie(const fs::path& path, const MovieRecipe& recipe)
{
    // The two alpha kinds go through the ink pass, which gets no audio here even if the recipe
    // asks for it.
    const bool ink = recipe.kind == WriterKind::proRes4444 || recipe.kind == WriterKind::hevcWithAlpha;
    auto half = WriterHalf::make(path, recipe.canvas, recipe.kind, recipe.audio && !ink);
    // Taken before the half is moved into the writer; the move hands over ownership but leaves the
    // object where it is, so the pointer stays valid while the writer lives.
    AudioInput* audio = half->audioInput();
    std::unique_ptr<WriterHalf> composite;
    std::unique_ptr<WriterHalf> inkHalf;
    (ink ? inkHalf : composite) = std::move(half);
    VideoWriter writer(recipe.canvas, std::move(composite), std::move(inkHalf));
    writer.pass(ink).start();
    // Whole-number division: 48000 / 30 = 1600. A frame rate that does not divide 48000 would
    // leave the tone slightly short of the video.
    const int64_t samplesPerFrame = 48000 / recipe.canvas.fps;
    int64_t audioFrames = 0;
    for (int f = 0; f < recipe.frames; ++f) {
        PixelBufferRef buffer = writer.pixelBuffer(ink);
        if (ink)
            fillPremultiplied(*buffer, 64, 0, 0, 128);
        else
            drawTestFrame(*buffer, f, recipe.noise);
        writer.append(buffer, ink, f);
        if (audio) {
            // Narration arrives in uneven pieces, a little ahead of the video.
            const int64_t until = std::min<int64_t>(f + 2, recipe.frames) * samplesPerFrame;
            // At 30 fps the first piece has 3200 frames and later ones 1600. In a movie of two or
            // more frames the last piece is empty, because the limit was reached one frame
            // earlier.
            const auto samples = toneSamples(audioFrames, until - audioFrames);
            if (!audio->append(samples.data(), until - audioFrames, audioFrames))
                throw std::runtime_error("audio refused");
            audioFrames = until;
        }
    }
    // Both kinds of input are closed before finish, which completes the file.
    writer.finishVideoInputs();
    if (audio)
        audio->markAsFinished();
    writer.finish();
}

nlohmann::json probe(const fs::path& movie)
{
    // Counting frames makes ffprobe decode the streams and report nb_read_frames, the field the
    // tests compare.
    const auto result = runProcess("ffprobe",
        { "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", movie.string() });
    if (result.exitCode != 0)
        throw std::runtime_error("ffprobe failed: " + result.err);
    return nlohmann::json::parse(result.out);
}

// Returns the first stream of that type, or null. The pointer leads into probed, so the JSON must
// outlive it and stay unmodified.
const nlohmann::json* streamOf(const nlohmann::json& probed, const std::string& type)
{
    for (const auto& s : probed.at("streams"))
        if (s.at("codec_type") == type)
            return &s;
    return nullptr;
}

namespace {
std::vector<double> packetTimes(const fs::path& movie, bool keyOnly)
{
    const auto result = runProcess("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0",
            movie.string() });
    if (result.exitCode != 0)
        throw std::runtime_error("ffprobe failed: " + result.err);
    std::vector<double> times;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        // A line holds the time, a comma and the flags, so the K of a key frame is searched for
        // only after the comma.
        if (!keyOnly || line.find('K', comma) != std::string::npos)
            times.push_back(std::stod(line.substr(0, comma)));
    }
    // Packets are listed in stored order, which differs from presentation order when frames are
    // reordered for coding.
    std::sort(times.begin(), times.end());
    return times;
}
} // namespace

std::vector<double> videoKeyFrameTimes(const fs::path& movie)
{
    return packetTimes(movie, true);
}

std::vector<double> videoPacketTimes(const fs::path& movie)
{
    return packetTimes(movie, false);
}

std::vector<uint8_t> decodeFirstFrameRgba(const fs::path& movie, int width, int height)
{
    const auto result = runProcess("ffmpeg",
        { "-v", "error", "-i", movie.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-" });
    // The exact byte count also catches a wrong size: 64 by 48 pixels must give 12288 bytes.
    if (result.exitCode != 0 || result.out.size() != size_t(width) * size_t(height) * 4)
        throw std::runtime_error("ffmpeg decode failed: " + result.err);
    return { result.out.begin(), result.out.end() };
}

double audioLevel(const fs::path& movie, double from, double to)
{
    const auto result = runProcess("ffmpeg",
        { "-v", "error", "-i", movie.string(), "-vn", "-ac", "1", "-ar", "48000", "-f", "f32le", "-" });
    if (result.exitCode != 0)
        throw std::runtime_error(result.err);
    const size_t count = result.out.size() / 4;
    std::vector<float> samples(count);
    std::memcpy(samples.data(), result.out.data(), count * 4);
    // Both ends are clamped to the decoded length, so a window past the end is empty and yields 0,
    // the same as silence. From 0.95 to 1.05 s covers samples 45600 to 50400. Times must not be
    // negative, as the conversion to an unsigned count would be undefined.
    const size_t a = std::min(count, size_t(from * 48000));
    const size_t b = std::min(count, size_t(to * 48000));
    double sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += double(samples[i]) * samples[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

// Looks at the folder's direct entries only, and their order is unspecified.
std::vector<std::string> filesStartingWith(const fs::path& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    return names;
}

std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

} // namespace glyphory::test
