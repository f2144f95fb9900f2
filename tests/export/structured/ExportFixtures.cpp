/*
 * Makes small sound files by running ffmpeg and takes finished files apart for comparison. The
 * generator builds an ffmpeg command line and throws when the tool reports failure. Results are
 * then judged by their raw samples, by what ffprobe reports, or by a digest of their bytes. The
 * helpers share no state, so tests can call them in any order.
 */
#include "tests/export/structured/ExportFixtures.h"

#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace glyphory::test {

void makeAudio(
    const std::filesystem::path& file, const std::string& expression, double seconds, int rate, int channels)
{
    std::string exprs = expression;
    // aevalsrc wants one expression per channel, joined by "|": "0.5" for two channels becomes
    // "0.5|0.5". The layout below knows only mono and stereo, so channels must be 1 or 2.
    for (int c = 1; c < channels; ++c)
        exprs += "|" + expression;
    const std::string layout = channels == 1 ? "mono" : "stereo";
    std::vector<std::string> args { "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
        "-i",
        "aevalsrc=exprs=" + exprs + ":c=" + layout + ":s=" + std::to_string(rate)
            + ":d=" + std::to_string(seconds) };
    if (file.extension() == ".m4a")
        args.insert(args.end(), { "-c:a", "aac", "-b:a", "64k" });
    else
        args.insert(args.end(), { "-c:a", "pcm_s16le" });
    args.push_back(file.string());
    std::filesystem::create_directories(file.parent_path());
    const auto r = runProcess("ffmpeg", args);
    if (r.exitCode != 0)
        throw std::runtime_error("ffmpeg could not make " + file.string() + ": " + r.err);
}

std::vector<std::int16_t> readWaveSamples(const std::filesystem::path& file)
{
    const std::string bytes = readFile(file);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        throw std::runtime_error("not a WAVE file");
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            // A size larger than what is left of the file is cut to the bytes present, so the copy
            // never reads past the end; an odd last byte is dropped.
            std::vector<std::int16_t> samples(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
            if (!samples.empty())
                std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return samples;
        }
        // RIFF pads chunks to an even length: a 5-byte chunk advances 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    throw std::runtime_error("no data chunk");
}

std::string probeAudio(const std::filesystem::path& file)
{
    const auto r = runProcess("ffprobe",
        { "-v", "error", "-select_streams", "a:0", "-show_entries",
            "stream=codec_name,sample_rate,channels,duration_ts", "-of", "default=noprint_wrappers=1",
            file.string() });
    return r.out;
}

std::string sha256(const std::filesystem::path& file)
{
    const std::string bytes = readFile(file);
    // fromRawData does not copy, so bytes has to live until the hash is done.
    return QCryptographicHash::hash(
        QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

} // namespace glyphory::test
