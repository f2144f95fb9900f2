/*
 * Builds the timelines behind the preview's two sounds and wraps them in players. Both
 * compositions follow the same path: sort the segments, resolve each one's file, measure it, cut
 * it at the next start and place it as a clip. The raw one first looks for a cached export and
 * otherwise applies a gain per file, while the processed one cleans and normalises files and adds
 * video sound. The coroutines at the end run this work on a worker, then check that the user still
 * exists before touching the mixer, clock or registry.
 */
#include "preview/sound/PreviewAudioComposition.h"

#include "core/lesson/ProjectBundle.h"
#include "core/lesson/SafePath.h"
#include "core/support/AtomicFile.h"
#include "core/support/Error.h"
#include "core/support/MainWork.h"
#include "preview/sound/NarrationLoudness.h"
#include "preview/sound/PlaybackRegistry.h"
#include "preview/sound/PreviewAudioCache.h"
#include "render/media/MediaProbes.h"
#include "render/media/VideoSourceAudio.h"
#include "render/narration/NarrationDecoder.h"
#include "render/narration/NormalizedNarrationCache.h"
#include "render/narration/WritingNoiseSuppressor.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <variant>

namespace glyphory::preview {

namespace fs = std::filesystem;

namespace {

QString describe(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// Takes a copy, so the caller's order is untouched. Of several segments with the same start, the
// last in the input is the one heard, because playLength gives the earlier ones 0.
std::vector<AudioSegment> sortedByStart(std::vector<AudioSegment> segments)
{
    std::stable_sort(segments.begin(), segments.end(),
        [](const AudioSegment& a, const AudioSegment& b) { return a.startT < b.startT; });
    return segments;
}

// How long a segment plays: to its end, or until the next segment starts.
double playLength(double duration, const std::vector<AudioSegment>& sorted, std::size_t i)
{
    // A 10 s segment at 2 s followed by one at 8 s is cut to 6 s; followed by one at 20 s it plays
    // all 10 s and silence fills the gap.
    if (i + 1 < sorted.size())
        return std::min(duration, std::max(0.0, sorted[i + 1].startT - sorted[i].startT));
    return duration;
}

// Maps an unknown (non-finite) duration to 0, which the callers treat as no sound.
double audioLength(const fs::path& file)
{
    const double d = media::mediaDuration(file, media::MediaType::audio);
    return std::isfinite(d) ? d : 0.0;
}

// The file of a segment inside the bundle, or none (logged) when its path is refused or the
// file is missing.
std::optional<fs::path> segmentFile(
    const fs::path& bundle, const AudioSegment& segment, const QString& prefix, const PreviewAudioLog& log)
{
    auto file = resolveInside(bundle, segment.path);
    if (!file) {
        log(prefix + describe(Error("The narration file \"" + segment.path + "\" lies outside the lesson.")));
        return std::nullopt;
    }
    std::error_code ec;
    if (!fs::is_regular_file(*file, ec)) {
        // Something that exists but is not a regular file, such as a folder, can leave `ec` clear;
        // ENOENT then serves as the reported error.
        log(prefix + describe(FileError("Cannot open", *file, ec ? ec.value() : ENOENT)));
        return std::nullopt;
    }
    return file;
}

[[noreturn]] void noNarration()
{
    throw Error("The narration could not be read.");
}

} // namespace

std::optional<RawNarrationPlan> cachedPreviewAudio(const fs::path& file, const PreviewAudioLog& log)
{
    double length = 0;
    try {
        NarrationDecoder probe(file); // throws when there is no readable audio stream
        length = audioLength(file);
        if (!(length > 0))
            throw Error("The cached preview audio holds no sound.");
    } catch (const std::exception& e) {
        std::error_code ec;
        // An export does not replace a file already at its cache path, so an unreadable one left
        // here would keep a good one from ever being placed.
        fs::remove(file, ec);
        log(QStringLiteral("Preview audio cache unreadable, removed: ") + describe(e));
        return std::nullopt;
    }
    touchPreviewAudio(file);
    trimPreviewAudioCache(file.parent_path(), file);
    RawNarrationPlan plan;
    // One clip spanning the whole file at gain 1, since loudness was dealt with before the file
    // was exported.
    plan.timeline.tracks.push_back({ { media::AudioClip { file, 0, 0, length, 1, 1 } }, 1 });
    plan.timeline.duration = length;
    plan.length = length;
    plan.cacheFile = file;
    return plan;
}

RawNarrationPlan composeRawNarration(const fs::path& bundle, bool removePenTaps, const fs::path& cacheFolder,
    const PreviewAudioLog& log, std::stop_token stop)
{
    // Loaded before the cache is consulted, so a project that cannot be loaded throws even when
    // its sound is cached. The earliest finite start found below becomes time 0 of the composed
    // narration.
    const Project project = ProjectBundle(bundle).loadProject();
    std::optional<double> first;
    for (const AudioSegment& s : project.audioSegments)
        if (std::isfinite(s.startT))
            first = first ? std::min(*first, s.startT) : s.startT;

    std::optional<fs::path> cacheURL;
    try {
        cacheURL = previewAudioCacheURL(cacheFolder, bundle, removePenTaps);
    } catch (const std::exception&) {
        cacheURL.reset(); // no key: no cache entry
    }
    std::error_code ec;
    // An unreadable cached file yields no plan, and control falls through to composing from the
    // segments.
    if (cacheURL && fs::exists(*cacheURL, ec))
        if (auto plan = cachedPreviewAudio(*cacheURL, log)) {
            log(QStringLiteral("Preview audio processed cache hit"));
            return std::move(*plan);
        }

    const std::vector<AudioSegment> sorted = sortedByStart(project.audioSegments);
    if (sorted.empty())
        noNarration();
    // Segments at 3 s and 10 s in a 60 s project become clips at 0 and 7 s, with an initial length
    // of 57 s.
    const double origin = first.value_or(0);
    const double projectDuration = std::isfinite(project.duration) ? project.duration : 0.0;
    double length = std::max(0.0, projectDuration - origin);
    const QString prefix = QStringLiteral("Raw narration unavailable: ");
    media::AudioTrack track;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const AudioSegment& segment = sorted[i];
        if (!std::isfinite(segment.startT))
            continue;
        const auto file = segmentFile(bundle, segment, prefix, log);
        if (!file)
            continue;
        const double duration = audioLength(*file);
        if (!(duration > 0))
            continue; // no sound in it
        const double play = playLength(duration, sorted, i);
        if (!(play > 0))
            continue;
        const double offset = std::max(0.0, segment.startT - origin);
        // The gain is applied at playback, so the recording can be heard without first writing a
        // normalised copy.
        const float gain = NarrationLoudness::gain(*file, stop);
        track.clips.push_back(media::AudioClip { *file, offset, 0, play, 1, gain });
        // A clip may run past the project's end: 55 s of sound placed at 7 s stretches a length of
        // 57 s to 62 s.
        length = std::max(length, offset + play);
    }
    // Reached when there were segments but each was skipped; an empty timeline would otherwise
    // pass for a playable one.
    if (track.clips.empty())
        noNarration();
    RawNarrationPlan plan;
    plan.timeline.tracks.push_back(std::move(track));
    plan.timeline.duration = length;
    plan.length = length;
    return plan;
}

std::optional<media::AudioTimeline> composeProcessedAudio(const LessonScene& scene,
    const std::vector<AudioSegment>& segments, bool removePenTaps, const PreviewAudioLog& log,
    std::stop_token stop)
{
    const fs::path& bundle = scene.bundleURL();
    const QString refused = QStringLiteral("Raw narration unavailable: ");
    // Missing, empty or undated segments are dropped before the sort, so they do not shorten the
    // segment before them in playLength.
    std::vector<AudioSegment> kept;
    for (const AudioSegment& segment : segments) {
        const auto file = resolveInside(bundle, segment.path);
        if (!file) {
            log(refused
                + describe(Error("The narration file \"" + segment.path + "\" lies outside the lesson.")));
            continue;
        }
        std::error_code ec;
        const auto size = fs::file_size(*file, ec);
        if (!ec && size > 0 && std::isfinite(segment.startT))
            kept.push_back(segment);
    }
    if (removePenTaps && !kept.empty()) {
        // Photo and note strokes are joined into one list because the suppressor takes a single
        // set of strokes for the whole scene. Its result replaces `kept`, so paths are resolved
        // again below.
        std::vector<Stroke> strokes = scene.data().photoAll;
        strokes.insert(strokes.end(), scene.data().noteAll.begin(), scene.data().noteAll.end());
        kept = WritingNoiseSuppressor::process(
            kept, scene.audioSegments(), bundle, strokes, scene.startT(), scene.duration(), stop);
    }

    const std::vector<AudioSegment> sorted = sortedByStart(std::move(kept));
    const QString unprepared = QStringLiteral("Narration could not be prepared: ");
    media::AudioTimeline timeline;
    media::AudioTrack narration;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const AudioSegment& segment = sorted[i];
        const auto own = resolveInside(bundle, segment.path);
        if (!own) {
            log(refused
                + describe(Error("The narration file \"" + segment.path + "\" lies outside the lesson.")));
            continue;
        }
        fs::path file = *own;
        try {
            // Waits for the normalised copy, which is one reason this function belongs on a
            // worker. On failure `file` still holds the segment's own path, so the segment is
            // played unnormalised rather than lost.
            file = NarrationNormalizer::sharedCache().normalized(bundle, segment.path).result();
        } catch (const std::exception& e) {
            log(QStringLiteral("Narration not normalized (") + describe(e)
                + QStringLiteral("); playing original"));
        }
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            log(unprepared + describe(FileError("Cannot open", file, ec ? ec.value() : ENOENT)));
            continue;
        }
        const double duration = audioLength(file);
        if (!(duration > 0))
            continue;
        const double offset = segment.startT - scene.startT();
        // A segment that starts before the scene is left out whole, not trimmed: a start of 2 s in
        // a scene starting at 5 s gives -3.
        if (offset < 0)
            continue;
        const double play = playLength(duration, sorted, i);
        if (!(play > 0))
            continue;
        narration.clips.push_back(media::AudioClip { file, offset, 0, play, 1, 1 });
    }
    double end = 0;
    for (const media::AudioClip& clip : narration.clips)
        end = std::max(end, clip.at + clip.length);
    // Read before the move below empties the track.
    const bool hasNarration = !narration.clips.empty();
    // Added even when it has no clips, so that narration is always track 0 and the loop over video
    // tracks can start at 1.
    timeline.tracks.push_back(std::move(narration));

    int videoTracks = 0;
    try {
        const Project project = ProjectBundle(bundle).loadProject();
        videoTracks = media::addVideoSourceAudio(timeline, project, bundle, scene.startT(), scene.duration());
    } catch (const std::exception& e) {
        // A failure here costs only the video sound; the narration already in the timeline is
        // still returned.
        log(QStringLiteral("Video source audio unavailable: ") + describe(e));
    }
    for (std::size_t t = 1; t < timeline.tracks.size(); ++t)
        for (const media::AudioClip& clip : timeline.tracks[t].clips)
            end = std::max(end, clip.at + clip.length);
    if (!hasNarration && videoTracks == 0)
        return std::nullopt;
    const double sceneDuration = std::isfinite(scene.duration()) ? scene.duration() : 0.0;
    // Covers whichever is longer: clips ending at 62 s in a 60 s scene give 62 s, and clips ending
    // at 40 s give 60 s.
    timeline.duration = std::max(end, sceneDuration);
    return timeline;
}

// Parameters are taken by value because the coroutine outlives the call that started it;
// references could dangle across the await.
QCoro::Task<RawNarrationPlayer> makeRawNarrationPlayer(PreviewSound sound, fs::path bundle,
    bool removePenTaps, double started, std::shared_ptr<PreviewAudioTransition> transition, QString owner,
    PreviewLogSink log, QPointer<QObject> user)
{
    using Outcome = std::variant<RawNarrationPlan, std::exception_ptr>;
    // The worker returns its exception as a value, so the rethrow after the await gives the caller
    // the original type. No stop token is passed, so composing runs to its end even if the user
    // goes away meanwhile.
    QFuture<Outcome> composing
        = QtConcurrent::run([bundle, removePenTaps, folder = sound.cacheFolder, log]() -> Outcome {
              try {
                  return composeRawNarration(bundle, removePenTaps, folder, log.function());
              } catch (...) {
                  return std::current_exception();
              }
          });
    Outcome outcome = co_await composing;
    if (auto* failure = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*failure);
    RawNarrationPlan plan = std::move(std::get<RawNarrationPlan>(outcome));
    if (!user)
        co_return RawNarrationPlayer {}; // nobody to play it for; the mixer may be gone too
    auto player = std::make_shared<TimelinePlayer>(sound.mixer, sound.clock, plan.timeline);
    // The cached sound takes no part in a handoff: it is the processed sound already.
    player->setTap(PreviewFirstSound::tap(std::make_shared<PreviewFirstSound>(
        sound.clock, started, log, plan.cacheFile ? nullptr : std::move(transition), false)));
    // The registry holds the player weakly, so the returned pointer is what keeps it alive.
    // Registering before returning lets the registry pause it at once if another owner became
    // active during composing.
    sound.registry.registerPlayer(player.get(), owner);
    co_return RawNarrationPlayer { std::move(player), plan.length };
}

QCoro::Task<std::optional<ProcessedAudio>> makeProcessedAudioPlayer(PreviewSound sound,
    std::shared_ptr<const LessonScene> scene, std::vector<AudioSegment> segments, bool removePenTaps,
    QString owner, PreviewLogSink log, QPointer<QObject> user)
{
    // Capturing `scene` as a shared pointer keeps it alive for the worker, whatever the caller
    // does in the meantime.
    QFuture<std::optional<media::AudioTimeline>> composing
        = QtConcurrent::run([scene, segments = std::move(segments), removePenTaps, log] {
              try {
                  return composeProcessedAudio(*scene, segments, removePenTaps, log.function());
              } catch (const std::exception& e) {
                  // Failures end as a log line and an empty result, which the check after the
                  // await treats like a scene without sound.
                  log.log(QStringLiteral("Narration could not be prepared: ") + describe(e));
                  return std::optional<media::AudioTimeline>();
              }
          });
    std::optional<media::AudioTimeline> timeline = co_await composing;
    if (!timeline || !user)
        co_return std::nullopt;
    // Entered after the only await, so the scope never spans a suspension.
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.attachAudioMix");
    auto player = std::make_shared<TimelinePlayer>(sound.mixer, sound.clock, *timeline);
    sound.registry.registerPlayer(player.get(), owner);
    // The timeline is moved out only now, after the player has been built from it.
    co_return ProcessedAudio { std::move(player), std::move(*timeline) };
}

} // namespace glyphory::preview
