// render: turn a lesson bundle into its movie (and ink movie, stills) from the command line.

#include "tools/glyphoryctl/Command.h"

#include "render/driver/LessonRenderer.h"
#include "render/video/RenderError.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace glyphory::ctl {
namespace {

std::vector<double> stillTimes(const std::string& text)
{
    std::vector<double> times;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        times.push_back(number(item, "--stills"));
    return times;
}

std::int64_t whole(const std::string& text, std::string_view what)
{
    const double v = number(text, what);
    if (v != std::floor(v) || std::fabs(v) > 1e9)
        throw UsageError { std::string(what) + " takes a whole number" };
    return std::int64_t(v);
}

std::string clock(double seconds)
{
    const auto s = std::int64_t(std::max(0.0, seconds) + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", (long long)(s / 60), (long long)(s % 60));
    return text;
}

int render(const Args& args)
{
    const auto bundles = positional(args, { "-o", "--height", "--aspect", "--stills", "--workers" });
    const auto out = option(args, "-o");
    if (bundles.size() != 1 || !out)
        throw UsageError { "expected one lesson bundle and -o <folder>" };
    RenderOptions options = RenderOptions::make(*out);
    if (const auto h = option(args, "--height"))
        options.outputHeight = whole(*h, "--height");
    if (const auto a = option(args, "--aspect")) {
        if (*a == "wide")
            options.look.aspect = LessonAspect::wide;
        else if (*a == "tall")
            options.look.aspect = LessonAspect::tall;
        else
            throw UsageError { "--aspect takes wide or tall" };
    }
    options.writeInkAlpha = hasFlag(args, "--ink");
    options.alphaCodec = RenderOptions::AlphaCodec::prores;
    if (const auto s = option(args, "--stills"))
        options.stillsAt = stillTimes(*s);
    if (const auto w = option(args, "--workers"))
        options.workerCount = whole(*w, "--workers");

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    std::int64_t frames = 0;
    RenderParts parts;
    parts.framesToWrite = [&frames](std::int64_t n) { frames = n; };
    const auto begun = std::chrono::steady_clock::now();
    const auto progress = [&](double fraction) {
        if (!terminal || fraction <= 0)
            return;
        const double elapsed
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        const double fps = elapsed > 0 ? fraction * double(frames) / elapsed : 0;
        const double left = elapsed * (1 - fraction) / fraction;
        std::fprintf(
            stderr, "\r%3.0f%%  %5.1f frames/s  %s left   ", fraction * 100, fps, clock(left).c_str());
        std::fflush(stderr);
    };
    const RenderReport report = LessonRenderer::render(bundles.front(), options, progress, parts);
    if (terminal)
        std::fprintf(stderr, "\n");
    std::printf("%s\n", report.outDir.string().c_str());
    std::printf("frames %lld, reused %lld, lesson %.3f s, rendered in %.2f s%s\n", (long long)report.frames,
        (long long)report.reusedFrames, report.durationS, report.seconds,
        report.cancelled ? " (cancelled)" : "");
    return 0;
}

GLYPHORY_CTL_COMMAND("render",
    "<bundle> -o <dir> [--height 720|1080|1440|2160] [--aspect wide|tall] [--ink] [--stills 1,2.5] "
    "[--workers N]",
    "Render a lesson to lesson.mp4 with its narration, optionally the ink movie layers/ink.mov and stills.",
    render);

} // namespace
} // namespace glyphory::ctl
