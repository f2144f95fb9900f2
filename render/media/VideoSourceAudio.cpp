/*
 * Works out from the recorded playback samples which stretches of each movie's sound were heard,
 * and places them on the timeline as clips. The samples are sorted and grouped by source once;
 * each then holds from its own time until the next sample of that source or the end of the lesson,
 * and is cut to the part where the movie has sound.
 */
#include "render/media/VideoSourceAudio.h"

#include "core/lesson/SafePath.h"
#include "core/media/FFmpeg.h"
#include "render/media/TimeOrder.h"

#include <cmath>

namespace glyphory::media {

namespace {

struct AudioSpan {
    double start = 0; // seconds on the stream's own timeline
    double end = 0;
};

// The first audio stream's time range, or none when the movie has no sound.
std::optional<AudioSpan> audioSpan(const std::filesystem::path& movie)
{
    const auto input = ffmpeg::openInputFile(movie);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* s = input->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const double start
            = s->start_time != AV_NOPTS_VALUE ? double(s->start_time) * av_q2d(s->time_base) : 0;
        double length = 0;
        // The stream's own length is preferred; the container's, in AV_TIME_BASE units, stands in
        // when the stream gives none. If both are missing the length stays 0 and no clip can come
        // of it.
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
            length = double(s->duration) * av_q2d(s->time_base);
        else if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
            length = double(input->duration) / AV_TIME_BASE;
        if (!std::isfinite(start) || !std::isfinite(length))
            return std::nullopt;
        return AudioSpan { start, start + length };
    }
    return std::nullopt;
}

} // namespace

int addVideoSourceAudio(AudioTimeline& timeline, const Project& project, const std::filesystem::path& bundle,
    double startT, double duration)
{
    if (!project.videoSoundEnabled() || !std::isfinite(startT) || !std::isfinite(duration) || duration <= 0)
        return 0;
    const double lessonEnd = startT + duration;
    const auto bySource = media::groupedBySource(
        media::sortedByTime(project.videoPlayback.value_or(std::vector<VideoPlaybackSample> {})));
    int added = 0;
    for (const MediaSource& source : project.sources) {
        if (source.kind != SourceKind::video)
            continue;
        const auto found = bySource.find(source.id);
        // Checked before the path is resolved, so a missing movie that was never played does not
        // throw.
        if (found == bySource.end() || found->second.empty())
            continue;
        const auto& samples = found->second;
        const auto movie = resolveInside(bundle, source.path);
        if (!movie)
            throw ffmpeg::MediaError(
                "Cannot open the video " + source.path + ": it is not a file inside the lesson.");
        const auto span = audioSpan(*movie);
        if (!span)
            continue;

        AudioTrack track { {}, kVideoSourceVolume };
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const VideoPlaybackSample& s = samples[i];
            if (!(std::isfinite(s.rate) && s.rate > 0) || s.audioMuted == true || !std::isfinite(s.mediaTime))
                continue; // paused or muted: the span stays silent
            const double e0
                = i + 1 < samples.size() && samples[i + 1].t < lessonEnd ? samples[i + 1].t : lessonEnd;
            // A sample from before startT may still be in force when the span begins, so it is cut
            // to startT rather than dropped.
            const double s0 = s.t >= startT ? s.t : startT;
            // Lesson times at which the movie reaches the start and the end of its sound.
            const double K = s.t + (span->start - s.mediaTime) / s.rate;
            const double J = s.t + (span->end - s.mediaTime) / s.rate;
            // Take a sample at t = 10 with mediaTime 4 and rate 2, and sound from 0 to 20: K is 8
            // and J is 18. If the next sample comes at 15, the clip runs from 10 to 15.
            const double start = s0 <= K ? K : s0;
            const double end = J < e0 ? J : e0;
            if (!(start < end))
                continue;
            // Position and length are in lesson seconds, the offset in movie seconds. In the
            // example above with startT = 12, the clip starts at 0 on the timeline, 4 + 2 × 2 = 8
            // s into the movie, and lasts 3 s.
            track.clips.push_back(AudioClip {
                *movie, start - startT, s.mediaTime + s.rate * (start - s.t), end - start, s.rate });
        }
        if (!track.clips.empty()) {
            timeline.tracks.push_back(std::move(track));
            ++added;
        }
    }
    return added;
}

} // namespace glyphory::media
