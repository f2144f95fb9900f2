// normalize: bring a narration file to -16 LUFS with the -1.5 dBFS limiter, as renders do.

#include "tools/glyphoryctl/Command.h"

#include "render/narration/NarrationNormalizer.h"

namespace glyphory::ctl {
namespace {

int normalize(const Args& args)
{
    const auto files = positional(args, { "-o" });
    const auto out = option(args, "-o");
    if (files.size() != 1 || !out)
        throw UsageError { "expected one narration file and -o <out.caf>" };
    NarrationNormalizer::normalize(files.front(), *out);
    return 0;
}

GLYPHORY_CTL_COMMAND("normalize", "<audio> -o <out.caf>",
    "Normalise narration to -16 LUFS with a -1.5 dBFS limiter into a new 16-bit CAF file "
    "(an existing output is never replaced).",
    normalize);

} // namespace
} // namespace glyphory::ctl
