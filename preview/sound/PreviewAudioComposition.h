#pragma once
// The two sounds of the preview, as timelines for the engine's players:
//   the raw narration — the recorded segments as they are, each at its NarrationLoudness gain,
//     from the earliest segment's start (or, when the preview audio cache holds this lesson's
//     processed sound for the pen-tap setting, that file), heard as early as possible;
//   the processed sound — the non-empty segments with pen taps reduced when asked, each
//     loudness-normalised (the shared normalised-narration cache), plus the sound of the
//     lesson's video sources when its video sound is on, from the scene's start.
// Segments are sorted by start (stable); each plays until the next one starts. Every segment
// path passes resolveInside before it is opened; a refused one is skipped with a log line.
//
// The compose functions block (decoding, normalising): call them on a worker. The make functions
// run on the main thread and hand the composing to a worker; each player they make runs on the
// given PreviewSound and is registered under `owner`. The caller owns the player.

#include "core/lesson/Sources.h"
#include "preview/engine/TimelinePlayer.h"
#include "preview/sound/PreviewFirstSound.h"
#include "preview/sound/PreviewSound.h"
#include "render/media/AudioTimeline.h"
#include "render/scene/LessonScene.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace glyphory::preview {

using PreviewAudioLog = std::function<void(const QString&)>;

// What the raw builder plays: the cached processed file, or the composed narration.
struct RawNarrationPlan {
    media::AudioTimeline timeline;
    double length = 0; // seconds
    std::optional<std::filesystem::path> cacheFile; // set on a cache hit
};

// Throws the project's load error, or Error("The narration could not be read.") when no
// segment can be played. A cached file whose audio cannot be read is removed (and logged), and
// the narration composed instead.
RawNarrationPlan composeRawNarration(const std::filesystem::path& bundle, bool removePenTaps,
    const std::filesystem::path& cacheFolder, const PreviewAudioLog& log, std::stop_token stop = {});

// The cached processed file at `file` as a plan, marked as just used (the cache is trimmed
// around it); none when its audio cannot be read, in which case it is removed and logged.
std::optional<RawNarrationPlan> cachedPreviewAudio(
    const std::filesystem::path& file, const PreviewAudioLog& log);

// The processed sound of `scene`, or none when neither narration nor video sound can be played.
std::optional<media::AudioTimeline> composeProcessedAudio(const LessonScene& scene,
    const std::vector<AudioSegment>& segments, bool removePenTaps, const PreviewAudioLog& log,
    std::stop_token stop = {});

struct RawNarrationPlayer {
    std::shared_ptr<TimelinePlayer> player;
    double length = 0;
};

// The raw builder: a cache hit plays the file with a first-sound tap without transition; the
// composed narration gets the tap with `transition`. Throws as composeRawNarration. `user` is
// the object the player is for: when it is gone once the composing ends, no player is made (so
// `sound` need only outlive `user`).
QCoro::Task<RawNarrationPlayer> makeRawNarrationPlayer(PreviewSound sound, std::filesystem::path bundle,
    bool removePenTaps, double started, std::shared_ptr<PreviewAudioTransition> transition, QString owner,
    PreviewLogSink log, QPointer<QObject> user);

struct ProcessedAudio {
    std::shared_ptr<TimelinePlayer> player;
    media::AudioTimeline timeline; // also what the cache export renders
};

// The processed builder (no tap); none when composeProcessedAudio gives none or `user` is gone.
// Never throws.
QCoro::Task<std::optional<ProcessedAudio>> makeProcessedAudioPlayer(PreviewSound sound,
    std::shared_ptr<const LessonScene> scene, std::vector<AudioSegment> segments, bool removePenTaps,
    QString owner, PreviewLogSink log, QPointer<QObject> user);

} // namespace glyphory::preview
