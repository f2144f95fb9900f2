#pragma once
// The working state of one lesson preview, shared by the jobs its model is made of (loading,
// transport, frame requests, processed sound, look editing, selfie look): what the screens see,
// the scene, engine and players in use, and the generations that make stale work drop. A job
// changes an observable field only through assign(), which notifies through the model's signal
// when the value really changes (a NaN always counts as a change).
//
// Threads: main thread only. Owned by its LessonPreviewModel, which outlives every job.

#include "preview/engine/PreviewClock.h"
#include "preview/engine/PreviewPlayer.h"
#include "preview/look/LookContent.h"
#include "preview/model/FieldChange.h"
#include "preview/model/PreviewCollaborators.h"
#include "preview/model/PreviewRenderEngine.h"
#include "preview/sound/PreviewFirstSound.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace glyphory::preview {

class LessonPreviewModel;

struct PreviewState {
    PreviewState(LessonPreviewModel& model, PreviewCollaborators collaborators,
        std::function<void(const QString&)> audioLog);

    // Stores `value`; calls the model's signal `changed` only when it differs from the old value.
    template<typename T, typename Signal> void assign(T& field, const T& value, Signal changed)
    {
        const bool differs = !sameValue(field, value);
        field = value;
        if (differs)
            Q_EMIT(model.*changed)();
    }
    // A preview log line, also for the sound diagnostics when `toAudioLog`.
    void log(const QString& line, bool toAudioLog);
    // "Apply <setting>: <step> <ms>ms" since `start` (seconds of the wall clock).
    void logApply(const QString& setting, const QString& step, double start);
    // Carries lines from any thread to the model's log and audio log.
    PreviewLogSink audioLogSink();
    void setSelfieFlags(bool declared, bool hasVideo);
    bool selfieMissing() const { return selfieDeclared && !hasSelfieVideo; }
    double clampTime(double t) const;
    // The loaded scene's canvas in points; 16 × 9 without a scene.
    QSizeF canvasAspect() const;
    // Width over height of the shown frame's selfie picture; 16/9 without one.
    double frameAspect() const;

    LessonPreviewModel& model;
    PreviewCollaborators collaborators;
    std::unique_ptr<PreviewClock> ownClock;
    PreviewClock* clock = nullptr;
    std::function<void(const QString&)> audioLog;
    const QString playbackOwner;

    // --- what the screens see
    QImage image;
    std::optional<FrameState> frame;
    double time = 0;
    double duration = 0;
    bool isPlaying = false;
    bool isScrubbing = false;
    SelfiePlacement selfiePlacement = SelfiePlacement::edgeBottomLeft;
    StageStyle stageStyle = StageStyle::openBook;
    ShadowSettings cardShadow = ShadowSettings::standard;
    ShadowSettings inkShadow = ShadowSettings::standard;
    LessonAspect aspect = LessonAspect::wide;
    TallLayout tallLayout = TallLayout::camTop;
    TallStyle tallStyle = TallStyle::flat;
    SelfieSize selfieSize = SelfieSize::medium;
    bool selfieMirrored = false;
    bool selfieUpsideDown = false;
    std::optional<SelfieCrop> selfieCrop;
    std::optional<SelfieShape> selfieShape;
    bool hasSelfieVideo = false;
    bool selfieDeclared = false;
    bool isLoaded = false;
    QString loadError;
    QString saveError;
    QString proxyError;
    std::optional<double> proxyProgress;
    bool isApplying = false;

    // --- what is shown and played
    std::shared_ptr<const LessonScene> scene;
    std::shared_ptr<PreviewRenderEngine> engine;
    std::shared_ptr<PreviewPlayer> player; // drives the playhead
    std::shared_ptr<PreviewPlayer> proxyPlayer;
    std::shared_ptr<PreviewPlayer> liveAudioPlayer; // the narration in use
    std::shared_ptr<PreviewPlayer> fadingAudioPlayer; // the processed sound while it fades in
    std::shared_ptr<PreviewAudioTransition> audioTransition = std::make_shared<PreviewAudioTransition>();
    RenderOptions::Orientation orientation = RenderOptions::Orientation::auto_;
    bool removePenTaps = true;
    std::optional<bool> audioRemovePenTaps; // the narration in use's setting
    double audioLoadStarted = 0; // on `clock`
    PendingLook pendingLook; // look work started but not yet installed or saved

    // --- generations: a job that finds its own moved on drops its result
    std::uint64_t loadGeneration = 0;
    std::uint64_t saveGeneration = 0;
    std::uint64_t audioGeneration = 0;
};

} // namespace glyphory::preview
