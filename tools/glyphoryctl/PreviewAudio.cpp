// preview-audio: the preview's two sounds of a lesson, captured from the virtual output. The raw
// narration (or the cached processed sound, as the preview would play it first) goes to --raw;
// the processed sound (pen taps reduced unless --keep-pen-taps, normalised, video sound added)
// goes to --processed and is exported into the preview audio cache. Prints the cache file; the
// cache key (its name's source) is written to --key-out.

#include "tools/glyphoryctl/Command.h"

#include "core/support/Error.h"
#include "preview/engine/PreviewClock.h"
#include "preview/engine/TimelinePlayer.h"
#include "preview/engine/VirtualAudioOutput.h"
#include "preview/model/PreviewCollaborators.h"
#include "preview/sound/PreviewAudioCache.h"
#include "preview/sound/PreviewAudioComposition.h"
#include "render/media/AudioMixer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace glyphory::ctl {
namespace {

using namespace glyphory::preview;

void logLine(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// Plays `timeline` from its start on a fresh mixer and captures all of it.
void capture(const media::AudioTimeline& timeline, const std::string& wav)
{
    PlaybackMixer mixer;
    VirtualPreviewClock clock;
    TimelinePlayer player(mixer, clock, timeline);
    std::optional<bool> finished;
    player.seek(0, 0, 0, [&](bool f) { finished = f; });
    QElapsedTimer timer;
    timer.start();
    while (!finished && timer.elapsed() < 60000) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!finished.value_or(false))
        throw Error("The sound could not be played: " + player.errorText().toStdString());
    VirtualAudioOutput output(mixer);
    output.startCapture(wav);
    player.play();
    output.render(media::framesIn(timeline.duration, kMixerRate));
    output.stopCapture();
    if (player.status() == PreviewPlayer::Status::failed)
        throw Error("The sound could not be played: " + player.errorText().toStdString());
}

int previewAudio(const Args& args)
{
    const auto files = positional(args, { "--raw", "--processed", "--key-out" });
    if (files.size() != 1)
        throw UsageError { "expected one lesson bundle" };
    for (const char* flag : { "--raw", "--processed" })
        if (const auto wav = option(args, flag))
            requireExtension(*wav, ".wav", flag);
    const std::filesystem::path bundle = files.front();
    const bool removePenTaps = !hasFlag(args, "--keep-pen-taps");
    const std::filesystem::path folder = previewAudioCacheFolder();
    const std::filesystem::path cacheURL = previewAudioCacheURL(folder, bundle, removePenTaps);
    if (const auto keyOut = option(args, "--key-out"))
        writeOutput(*keyOut, previewAudioCacheKey(bundle, removePenTaps));
    std::printf("cache %s\n", cacheURL.c_str());

    if (const auto raw = option(args, "--raw")) {
        const RawNarrationPlan plan = composeRawNarration(bundle, removePenTaps, folder, logLine);
        for (const media::AudioTrack& track : plan.timeline.tracks)
            for (const media::AudioClip& clip : track.clips)
                std::printf("raw %.3f %.3f gain %.6f %s\n", clip.at, clip.length, double(clip.gain),
                    clip.file.filename().c_str());
        capture(plan.timeline, *raw);
    }
    if (const auto processed = option(args, "--processed")) {
        const PreviewSceneResult loaded = buildPreviewScene(bundle, RenderOptions::Orientation::landscape);
        const auto timeline
            = composeProcessedAudio(*loaded.scene, loaded.scene->audioSegments(), removePenTaps, logLine);
        if (!timeline)
            throw Error("The lesson has no sound to process.");
        capture(*timeline, *processed);
        std::error_code ec;
        if (!std::filesystem::exists(cacheURL, ec))
            exportPreviewAudio(*timeline, cacheURL, logLine);
    }
    return 0;
}

} // namespace

GLYPHORY_CTL_COMMAND("preview-audio",
    "<bundle> [--raw <raw.wav>] [--processed <processed.wav>] [--keep-pen-taps] [--key-out <file>]",
    "Capture a lesson's raw preview narration and its processed preview sound from the virtual output "
    "(32-bit float WAV), export the processed sound into the preview audio cache and print the cache file.",
    previewAudio);

} // namespace glyphory::ctl
