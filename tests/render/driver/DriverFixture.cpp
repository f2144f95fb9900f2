/*
 * Runs the lesson generator, ffprobe and ffmpeg as child processes and turns what they print into
 * values a test can assert on. A bundle path and the stream facts come from standard output,
 * ffmpeg's log from standard error. Only the generator's exit code is checked, so a probe that
 * prints nothing shows up as a StreamInfo left at its defaults.
 */
#include "tests/render/driver/DriverFixture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace glyphory::test {

std::filesystem::path sampleLesson(
    const std::filesystem::path& parent, const std::string& kind, double seconds, const std::string& name)
{
    const auto r = runCtl({ "sample-lesson", parent.string(), "--kind", kind, "--seconds",
        std::to_string(seconds), "--name", name });
    if (r.exitCode != 0)
        throw std::runtime_error("sample-lesson failed: " + r.err);
    std::string path = r.out;
    // The path is printed as a line, so a trailing "\r\n" or "\n" has to go or it would become
    // part of the file name.
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    return path;
}

StreamInfo probeStream(const std::filesystem::path& movie, const std::string& type)
{
    const auto r = runProcess("ffprobe",
        { "-v", "error", "-select_streams", type + ":0", "-count_frames", "-show_entries",
            "stream=codec_name,pix_fmt,width,height,sample_rate,channels,nb_read_frames", "-of",
            "default=noprint_wrappers=1", movie.string() });
    StreamInfo info;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        // Called only for the numeric keys, so text such as "h264" never reaches stoll. ffprobe
        // prints N/A for a value it does not know; that reads as 0 instead of throwing.
        const auto number = [&] { return value == "N/A" ? 0LL : std::stoll(value); };
        if (key == "codec_name")
            info.codec = value;
        else if (key == "pix_fmt")
            info.pixelFormat = value;
        else if (key == "width")
            info.width = int(number());
        else if (key == "height")
            info.height = int(number());
        else if (key == "sample_rate")
            info.sampleRate = int(number());
        else if (key == "channels")
            info.channels = int(number());
        else if (key == "nb_read_frames")
            info.frames = number();
    }
    return info;
}

std::string ffmpegLog(const std::vector<std::string>& args)
{
    // -nostdin keeps ffmpeg from taking the test runner's input as its interactive commands.
    std::vector<std::string> all { "-hide_banner", "-nostdin" };
    all.insert(all.end(), args.begin(), args.end());
    return runProcess("ffmpeg", all).err;
}

} // namespace glyphory::test
