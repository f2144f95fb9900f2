// render: turn a lesson bundle into its movie (and ink movie, stills) from the command line.

#include "tools/glyphoryctl/Command.h"

#include "render/driver/LessonRenderer.h"
#include "render/driver/RenderProgressLine.h"
#include "render/video/RenderError.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace glyphory::ctl {
namespace {

// Turns the command line into render options, runs the lesson renderer and prints a summary.
// Options that are not given keep the values set by RenderOptions::make. The renderer reports its
// frame total through one callback and its progress as a fraction through another, and the two are
// combined into progress lines. Numbers in lists are split at commas, and counts must be whole.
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
    // Fractions and NaN fail the first test, infinities the second, so the cast below is always in
    // range. Negative whole numbers such as -3 pass.
    if (v != std::floor(v) || std::fabs(v) > 1e9)
        throw UsageError { std::string(what) + " takes a whole number" };
    return std::int64_t(v);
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

    // Filled in by the renderer through framesToWrite and read by the progress callback, so it
    // must outlive the render call. A fraction of 0.25 with 400 frames is shown as frame 100.
    std::int64_t frames = 0;
    RenderParts parts;
    parts.framesToWrite = [&frames](std::int64_t n) { frames = n; };
    RenderProgressLine line(Clock::system());
    const auto progress = [&](double fraction) {
        // The line helper decides when there is something to print. It goes to stderr, away from
        // the folder and summary on stdout.
        if (const auto text = line.update(std::llround(fraction * double(frames)), frames))
            std::fprintf(stderr, "%s\n", text->c_str());
    };
    const RenderReport report = LessonRenderer::render(bundles.front(), options, progress, parts);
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
