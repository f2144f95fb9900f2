/*
 * Opens a media file through FFmpeg, counts its video streams and takes its length from the
 * container, else from the streams; a file that fails to open is logged at debug level and gives
 * nullopt.
 */
#include "core/media/MediaProbe.h"

#include "core/media/FFmpeg.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {
Q_LOGGING_CATEGORY(lcProbe, "app.glyphory.studio.media")
} // namespace

std::optional<MediaProbe> probeMediaFile(const std::filesystem::path& file)
{
    ffmpeg::InputPtr input;
    try {
        input = ffmpeg::openInputFile(file);
    } catch (const ffmpeg::MediaError& e) {
        qCDebug(lcProbe, "%s", e.what());
        return std::nullopt;
    }
    MediaProbe probe;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* s = input->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            ++probe.videoTracks;
    }
    if (input->duration != AV_NOPTS_VALUE && input->duration >= 0) {
        // The container counts in units of 1/AV_TIME_BASE second: 2500000 gives 2.5.
        probe.duration = static_cast<double>(input->duration) / AV_TIME_BASE;
    } else {
        // No container duration: the longest stream that states one.
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* s = input->streams[i];
            if (s->duration == AV_NOPTS_VALUE || s->duration < 0 || s->time_base.den == 0)
                continue;
            // Each stream counts in its own time base, so lengths compare only in seconds: 96000
            // ticks of 1/48000 give 2.0.
            const double seconds = static_cast<double>(s->duration) * av_q2d(s->time_base);
            if (std::isfinite(seconds))
                probe.duration = std::max(probe.duration.value_or(0), seconds);
        }
    }
    // The duration is still empty here when neither container nor streams gave a usable one.
    return probe;
}

} // namespace glyphory
