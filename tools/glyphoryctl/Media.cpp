// video-frame, media-duration, video-sound: a lesson's media as the renderer reads it.

#include "tools/glyphoryctl/Command.h"

#include "core/lesson/LessonFiles.h"
#include "core/support/AtomicFile.h"
#include "render/media/AudioMixer.h"
#include "render/media/MediaProbes.h"
#include "render/media/VideoFrameSource.h"
#include "render/media/VideoSourceAudio.h"

#include <QBuffer>

#include <cmath>
#include <cstdio>
#include <limits>

namespace glyphory::ctl {
namespace {

// Three separate commands that put the render code's media readers to work on their own: one
// picture from a movie, the length of a file, and the mixed sound of a lesson's videos. Each
// checks its arguments, makes one pass through the media functions and writes one result, with no
// state shared between them. The sound command works from the project file alone and derives its
// time range from the narration unless options replace it.
int videoFrame(const Args& args)
{
    const auto files = positional(args, { "-o", "--at", "--max-pixel" });
    const auto out = option(args, "-o");
    if (files.size() != 1 || !out)
        throw UsageError { "expected one movie and -o <out.png>" };
    requireExtension(*out, ".png", "-o");
    const double maxPixel = number(option(args, "--max-pixel").value_or("4096"), "--max-pixel");
    if (maxPixel < 1 || maxPixel > 16384)
        throw UsageError { "--max-pixel must lie within 1…16384" };
    std::optional<QImage> image;
    // The poster path does not look at --at. Both ways leave image empty on failure, and so does a
    // movie that cannot be opened, so one check below covers them all.
    if (hasFlag(args, "--poster")) {
        image = media::VideoFrameSource::stillImage(files.front(), int(maxPixel));
    } else {
        const double at = number(option(args, "--at").value_or("0"), "--at");
        if (auto src = media::VideoFrameSource::open(files.front(), int(maxPixel)))
            image = src->frame(at);
    }
    if (!image)
        throw Error("No picture could be read from " + files.front() + ".");
    // Encoded in memory before the file is written, so a failed encoding leaves an existing output
    // alone.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image->save(&buffer, "PNG"))
        throw Error("Cannot encode the picture as PNG.");
    writeFileAtomically(*out, std::string_view(png.constData(), std::size_t(png.size())));
    return 0;
}

int mediaDuration(const Args& args)
{
    const auto files = positional(args);
    if (files.size() != 1)
        throw UsageError { "expected one media file" };
    // Video unless --audio is given.
    const auto type = hasFlag(args, "--audio") ? media::MediaType::audio : media::MediaType::video;
    std::printf("%.6f\n", media::mediaDuration(files.front(), type));
    return 0;
}

int videoSound(const Args& args)
{
    const auto bundles = positional(args, { "-o", "--start", "--duration" });
    const auto out = option(args, "-o");
    if (bundles.size() != 1 || !out)
        throw UsageError { "expected one lesson bundle and -o <out.wav>" };
    requireExtension(*out, ".wav", "-o");
    const std::filesystem::path bundle = bundles.front();
    const Project project = decodeProject(readInput((bundle / "project.json").string()));
    // The lesson clock starts at the first narration segment, as in the renderer.
    double startT = 0;
    // The first segment is taken whatever its start, and later ones only if they start earlier;
    // comparing with the initial 0 alone would never pick a positive start. Segments at 12.5 and 4
    // give 4, and no segments give 0.
    for (std::size_t i = 0; i < project.audioSegments.size(); ++i)
        if (i == 0 || project.audioSegments[i].startT < startT)
            startT = project.audioSegments[i].startT;
    if (const auto s = option(args, "--start"))
        startT = number(*s, "--start");
    // The rest of the lesson from the start time: a duration of 60 with a start of 4 gives 56. A
    // start past the end gives 0 and not a negative length. --duration replaces this figure
    // altogether.
    double duration = std::max(0.0, project.duration - startT);
    if (const auto d = option(args, "--duration"))
        duration = number(*d, "--duration");
    media::AudioTimeline timeline;
    timeline.duration = duration;
    // Only the videos' sound is added to the timeline, so the mix has no narration, although its
    // start was taken from the narration segments.
    media::addVideoSourceAudio(timeline, project, bundle, startT, duration);
    media::writeMixToWav(timeline, *out);
    return 0;
}

GLYPHORY_CTL_COMMAND("video-frame", "<movie> (--at <seconds> | --poster) [--max-pixel <n>] -o <out.png>",
    "Write the upright frame of a movie showing at a time (or its poster) as PNG.", videoFrame);
GLYPHORY_CTL_COMMAND("media-duration", "<file> [--audio | --video]",
    "Print a media file's length in seconds, as the lesson scene measures it (video by default).",
    mediaDuration);
GLYPHORY_CTL_COMMAND("video-sound", "<bundle> -o <out.wav> [--start <lesson seconds>] [--duration <seconds>]",
    "Mix the sound of a lesson's source videos, as the tablet played them, into a 48 kHz stereo WAV.",
    videoSound);

} // namespace
} // namespace glyphory::ctl
