#pragma once
// The observable object behind the recorded-lesson preview: the picture, the playhead, the
// transport state, the lesson's look and the load and save errors, plus the working state that
// loading, single-frame rendering and the transport share. Loading builds the scene on a worker
// while the narration is made; every wait is followed by a generation check, so a newer load or
// stopAll drops an older load's results. Each property notifies only when its value really
// changes (a NaN always counts as a change); frame, scene and engine notify on every write.
//
// Threads: main thread only. Players, the render engine's results and the clock's ticks all
// arrive there. Every public operation runs in a MainWork section "LessonPreviewModel.<op>".

#include "preview/engine/PreviewPlayer.h"
#include "preview/look/LookContent.h"
#include "preview/model/FieldChange.h"
#include "preview/model/PreviewCollaborators.h"
#include "preview/model/PreviewRenderEngine.h"
#include "preview/sound/PreviewAudioComposition.h"
#include "preview/sound/PreviewFirstSound.h"
#include "render/stage/geometry/SelfieSpots.h"

#include <QImage>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace glyphory::preview {

class LessonPreviewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString playbackOwner READ playbackOwner CONSTANT)
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(double time READ time NOTIFY timeChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(bool isScrubbing READ isScrubbing NOTIFY isScrubbingChanged)
    Q_PROPERTY(glyphory::SelfiePlacement selfiePlacement READ selfiePlacement NOTIFY selfiePlacementChanged)
    Q_PROPERTY(glyphory::StageStyle stageStyle READ stageStyle NOTIFY stageStyleChanged)
    Q_PROPERTY(glyphory::ShadowSettings cardShadow READ cardShadow NOTIFY cardShadowChanged)
    Q_PROPERTY(glyphory::ShadowSettings inkShadow READ inkShadow NOTIFY inkShadowChanged)
    Q_PROPERTY(glyphory::LessonAspect aspect READ aspect NOTIFY aspectChanged)
    Q_PROPERTY(glyphory::TallLayout tallLayout READ tallLayout NOTIFY tallLayoutChanged)
    Q_PROPERTY(glyphory::TallStyle tallStyle READ tallStyle NOTIFY tallStyleChanged)
    Q_PROPERTY(glyphory::SelfieSize selfieSize READ selfieSize NOTIFY selfieSizeChanged)
    Q_PROPERTY(bool selfieMirrored READ selfieMirrored NOTIFY selfieMirroredChanged)
    Q_PROPERTY(bool selfieUpsideDown READ selfieUpsideDown NOTIFY selfieUpsideDownChanged)
    Q_PROPERTY(std::optional<glyphory::SelfieCrop> selfieCrop READ selfieCrop NOTIFY selfieCropChanged)
    Q_PROPERTY(std::optional<glyphory::SelfieShape> selfieShape READ selfieShape NOTIFY selfieShapeChanged)
    Q_PROPERTY(bool hasSelfieVideo READ hasSelfieVideo NOTIFY hasSelfieVideoChanged)
    Q_PROPERTY(bool selfieDeclared READ selfieDeclared NOTIFY selfieDeclaredChanged)
    Q_PROPERTY(bool selfieMissing READ selfieMissing NOTIFY selfieMissingChanged)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY isLoadedChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)
    Q_PROPERTY(QString proxyError READ proxyError NOTIFY proxyErrorChanged)
    Q_PROPERTY(std::optional<double> proxyProgress READ proxyProgress NOTIFY proxyProgressChanged)
    Q_PROPERTY(bool isApplying READ isApplying NOTIFY isApplyingChanged)
    Q_PROPERTY(QSizeF canvasAspect READ canvasAspect NOTIFY sceneChanged)

public:
    // `audioLog` receives the preview's log lines meant for the sound diagnostics.
    explicit LessonPreviewModel(PreviewCollaborators collaborators = {},
        std::function<void(const QString&)> audioLog = {}, QObject* parent = nullptr);
    ~LessonPreviewModel() override;

    // --- the screens' state ---
    QString playbackOwner() const { return m_playbackOwner; }
    QImage image() const { return m_image; }
    const std::optional<FrameState>& frame() const { return m_frame; }
    double time() const { return m_time; }
    double duration() const { return m_duration; }
    bool isPlaying() const { return m_isPlaying; }
    bool isScrubbing() const { return m_isScrubbing; }
    SelfiePlacement selfiePlacement() const { return m_selfiePlacement; }
    StageStyle stageStyle() const { return m_stageStyle; }
    ShadowSettings cardShadow() const { return m_cardShadow; }
    ShadowSettings inkShadow() const { return m_inkShadow; }
    LessonAspect aspect() const { return m_aspect; }
    TallLayout tallLayout() const { return m_tallLayout; }
    TallStyle tallStyle() const { return m_tallStyle; }
    SelfieSize selfieSize() const { return m_selfieSize; }
    bool selfieMirrored() const { return m_selfieMirrored; }
    bool selfieUpsideDown() const { return m_selfieUpsideDown; }
    std::optional<SelfieCrop> selfieCrop() const { return m_selfieCrop; }
    std::optional<SelfieShape> selfieShape() const { return m_selfieShape; }
    bool hasSelfieVideo() const { return m_hasSelfieVideo; }
    bool selfieDeclared() const { return m_selfieDeclared; }
    bool isLoaded() const { return m_isLoaded; }
    QString loadError() const { return m_loadError; }
    QString saveError() const { return m_saveError; }
    QString proxyError() const { return m_proxyError; }
    std::optional<double> proxyProgress() const { return m_proxyProgress; }
    bool isApplying() const { return m_isApplying; }
    const std::shared_ptr<PreviewPlayer>& proxyPlayer() const { return m_proxyPlayer; }
    const std::shared_ptr<PreviewPlayer>& liveAudioPlayer() const { return m_liveAudioPlayer; }
    const std::shared_ptr<PreviewPlayer>& player() const { return m_player; }
    const std::shared_ptr<const LessonScene>& scene() const { return m_scene; }
    const std::shared_ptr<PreviewRenderEngine>& engine() const { return m_engine; }
    RenderOptions::Orientation orientation() const { return m_orientation; }
    bool removePenTaps() const { return m_removePenTaps; }
    std::uint64_t loadGeneration() const { return m_loadGeneration; }
    std::uint64_t audioGeneration() const { return m_audioGeneration; }
    std::uint64_t saveGeneration() const { return m_saveGeneration; }
    bool isClockRunning() const { return m_clockTimer != nullptr; }
    bool isStartPending() const { return m_playbackStart != nullptr; }

    // --- derived values ---
    // The loaded scene's canvas in points; 16 × 9 without a scene.
    QSizeF canvasAspect() const;
    // The loaded scene's bundle; none without a scene.
    std::optional<std::filesystem::path> bundleURL() const;
    // Width over height of the shown frame's selfie picture; 16/9 without one.
    double frameAspect() const;
    bool hasNarration() const;
    // The lesson names a selfie video but none could be opened.
    bool selfieMissing() const { return m_selfieDeclared && !m_hasSelfieVideo; }

    // --- loading and stopping ---
    // Stops what was shown and loads `lessonURL`; the outcome is in the properties.
    QCoro::Task<void> load(
        std::filesystem::path lessonURL, RenderOptions::Orientation orientation, bool removePenTaps);
    void stopAll();
    // Makes `player` the one whose time drives the playhead (none: the clock takes over while
    // playing). alreadyStarted: its position and rate are left alone.
    void installPlayer(std::shared_ptr<PreviewPlayer> player, bool alreadyStarted);
    // The narration player in use (also the playhead's, through installPlayer).
    void setLiveAudioPlayer(std::shared_ptr<PreviewPlayer> player);
    // A look change is being applied; cleared by its frame (or when that frame is abandoned).
    void markApplying();
    // Writes "Apply <setting>: <step> <ms>ms" since `start` (seconds of the wall clock).
    void logApply(const QString& setting, const QString& step, double start);

    // --- the preview's sound (preview/sound/; only with PreviewCollaborators::sound) ---
    // Plays the cached processed sound of `scene` for the current pen-tap setting when the cache
    // holds it; otherwise starts the preparation (build, cache export, handoff) and returns
    // without waiting for it. Never fails.
    QCoro::Task<void> loadAudio(std::shared_ptr<const LessonScene> scene, std::vector<AudioSegment> segments);
    // The incoming processed player while the handoff fades it in.
    const std::shared_ptr<PreviewPlayer>& fadingAudioPlayer() const { return m_fadingAudioPlayer; }
    // The pen-tap setting of the narration in use; none before the first.
    std::optional<bool> audioRemovePenTaps() const { return m_audioRemovePenTaps; }
    const std::shared_ptr<PreviewAudioTransition>& audioTransition() const { return m_audioTransition; }
    bool isPreparingAudio() const { return m_audioPreparation != nullptr; }
    // A preparation or handoff (cancelled or not) still holds players on the sound's mixer:
    // whoever owns the mixer waits for this to end before the mixer goes.
    bool hasAudioWork() const { return *m_audioWork > 0; }

    // --- the proxy movie (its controller, PreviewProxyControl, calls these) ---
    void setProxyProgress(std::optional<double> progress);
    void setProxyError(const QString& error);
    // Makes the ready proxy player the transport's player and the picture: the clock stops,
    // single frames still rendering are dropped, the frame source becomes "proxy", isApplying
    // clears.
    void installProxyPlayer(std::shared_ptr<PreviewPlayer> player);
    // Drops the proxy player and hands the transport back to the live audio player.
    void dropProxyPlayer();
    // A proxy line for the preview log and the audio log.
    void logProxy(const QString& line) { log(line, true); }

    // --- single frames ---
    // Asks for the frame at the playhead; quality none: scrub while playing or scrubbing.
    void requestFrame(
        std::optional<PreviewQuality> quality = std::nullopt, std::optional<QString> reason = std::nullopt);
    void reportFrameSource(const QString& source);

    // --- the transport ---
    void toggle();
    void play();
    void pause(bool renderFrame);
    void seek(double time);
    void setScrubbing(bool scrubbing);
    void updateTime(double time);

    // --- look editing (preview/look/) ---
    // Each apply and setter ends when its change is installed and, with a save, saved (or was
    // dropped for a newer one, which then carries its fields and saves). Saves run on the
    // process-wide preview save worker; a failure shows in saveError.
    QCoro::Task<void> applyContent(ContentChange change, QString setting, LookSave save = {});
    QCoro::Task<void> setStageStyle(StageStyle value);
    QCoro::Task<void> setAspect(LessonAspect value);
    QCoro::Task<void> setTallLayout(TallLayout value);
    QCoro::Task<void> setTallStyle(TallStyle value);
    QCoro::Task<void> setCardShadow(ShadowSettings value);
    QCoro::Task<void> setInkShadow(ShadowSettings value);
    // Re-applies the backgrounds saved in the bundle, read after every queued save.
    QCoro::Task<void> applySavedContent(QString setting);
    QCoro::Task<void> setRemovePenTaps(bool value);
    // The caller has written the lesson's choice already; the narration is made again from it.
    QCoro::Task<void> setVideoSound(bool value);
    // The selfie look: shown at once through the engine's overrides, then the whole webcam look
    // is saved (only the newest save's outcome is shown).
    void setSelfieMirrored(bool value);
    void setSelfieUpsideDown(bool value);
    void setSelfieSize(SelfieSize value);
    void setSelfieShape(SelfieShape value);
    QCoro::Task<void> setSelfiePlacement(SelfiePlacement value);
    // save false while a drag moves (the preview follows), true once when it ends.
    void setSelfieCrop(SelfieCrop crop, bool save);
    // The spot of every placement on the shown frame (projected: as drawn on the posed stage).
    stage::SelfieSpots selfieSpots(bool projected = true) const;
    // The part of the selfie picture (unit coordinates) that fills its spot at zoom 1.
    QRectF selfieBaseWindow() const;
    // The selfie's spot in a view of `view` points showing the canvas fitted and centred.
    std::optional<QRectF> selfieRect(QSizeF view) const;
    // A routine that writes the six webcam-look fields as they are now into the shown bundle.
    LookSave webcamLookSnapshot() const;
    void saveWebcamLook();

Q_SIGNALS:
    void imageChanged();
    void frameChanged();
    void timeChanged();
    void durationChanged();
    void isPlayingChanged();
    void isScrubbingChanged();
    void selfiePlacementChanged();
    void stageStyleChanged();
    void cardShadowChanged();
    void inkShadowChanged();
    void aspectChanged();
    void tallLayoutChanged();
    void tallStyleChanged();
    void selfieSizeChanged();
    void selfieMirroredChanged();
    void selfieUpsideDownChanged();
    void selfieCropChanged();
    void selfieShapeChanged();
    void hasSelfieVideoChanged();
    void selfieDeclaredChanged();
    void selfieMissingChanged();
    void isLoadedChanged();
    void loadErrorChanged();
    void saveErrorChanged();
    void proxyErrorChanged();
    void proxyProgressChanged();
    void isApplyingChanged();
    void sceneChanged();
    void engineChanged();
    void playerChanged();
    void proxyPlayerChanged();
    // Every preview log line this model writes, for diagnostics.
    void logLine(const QString& line);

private:
    // Stores `value`; notifies through `changed` only when it differs from the old value.
    template<typename T> void assign(T& field, const T& value, void (LessonPreviewModel::*changed)())
    {
        const bool differs = !sameValue(field, value);
        field = value;
        if (differs)
            Q_EMIT(this->*changed)();
    }
    void setSelfieFlags(bool declared, bool hasVideo);
    void log(const QString& line, bool toAudioLog);
    void frameReady(
        std::optional<PreviewFrame> result, std::optional<QString> reason, std::optional<double> start);
    void startClock();
    void stopClock();
    void startPlayer(const std::shared_ptr<PreviewPlayer>& player);
    void playerTimeChanged(double seconds);
    void itemDidEnd(PreviewPlayer* player);
    void detachPlayer();
    double clampTime(double t) const;
    static QCoro::Task<void> narrationTask(QPointer<LessonPreviewModel> self, std::uint64_t generation,
        std::filesystem::path bundle, bool removePenTaps, std::shared_ptr<bool> cancelled);

    // The preview's sound (preview/sound/).
    PreviewLogSink audioLogSink();
    static QCoro::Task<void> prepareProcessedAudio(QPointer<LessonPreviewModel> self,
        std::shared_ptr<const LessonScene> scene, std::vector<AudioSegment> segments, bool removePenTaps,
        std::optional<std::filesystem::path> cacheURL, std::uint64_t generation,
        std::shared_ptr<bool> cancelled, double started, PreviewLogSink log);
    static QCoro::Task<void> swapToProcessedAudio(QPointer<LessonPreviewModel> self,
        std::optional<ProcessedAudio> prepared, std::uint64_t generation, std::shared_ptr<bool> cancelled,
        PreviewLogSink log, double started);
    std::shared_ptr<PreviewAudioTransition> m_audioTransition = std::make_shared<PreviewAudioTransition>();
    std::shared_ptr<bool> m_audioPreparation; // the running preparation's cancel flag
    std::shared_ptr<int> m_audioWork = std::make_shared<int>(0); // preparations not yet ended

    PreviewCollaborators m_collaborators;
    std::unique_ptr<PreviewClock> m_ownClock;
    PreviewClock* m_clock = nullptr;
    std::function<void(const QString&)> m_audioLog;
    const QString m_playbackOwner;

    QImage m_image;
    std::optional<FrameState> m_frame;
    double m_time = 0;
    double m_duration = 0;
    bool m_isPlaying = false;
    SelfiePlacement m_selfiePlacement = SelfiePlacement::edgeBottomLeft;
    StageStyle m_stageStyle = StageStyle::openBook;
    ShadowSettings m_cardShadow = ShadowSettings::standard;
    ShadowSettings m_inkShadow = ShadowSettings::standard;
    LessonAspect m_aspect = LessonAspect::wide;
    TallLayout m_tallLayout = TallLayout::camTop;
    TallStyle m_tallStyle = TallStyle::flat;
    bool m_selfieMirrored = false;
    bool m_selfieUpsideDown = false;
    std::optional<SelfieCrop> m_selfieCrop;
    std::optional<SelfieShape> m_selfieShape;
    bool m_hasSelfieVideo = false;
    bool m_selfieDeclared = false;
    bool m_isLoaded = false;
    QString m_loadError;
    SelfieSize m_selfieSize = SelfieSize::medium;
    QString m_saveError;
    std::shared_ptr<PreviewPlayer> m_proxyPlayer;
    std::optional<double> m_proxyProgress;
    QString m_proxyError;
    bool m_isApplying = false;
    std::shared_ptr<PreviewPlayer> m_liveAudioPlayer;
    std::shared_ptr<const LessonScene> m_scene;
    std::shared_ptr<PreviewRenderEngine> m_engine;
    std::shared_ptr<PreviewPlayer> m_player;
    QMetaObject::Connection m_timeObserver;
    QMetaObject::Connection m_itemEndObserver;
    std::unique_ptr<PreviewTimer> m_clockTimer;
    bool m_isScrubbing = false;
    std::uint64_t m_loadGeneration = 0;
    std::uint64_t m_saveGeneration = 0;
    std::uint64_t m_audioGeneration = 0;
    std::uint64_t m_applyGeneration = 0;
    RenderOptions::Orientation m_orientation = RenderOptions::Orientation::auto_;
    bool m_removePenTaps = true;
    std::optional<bool> m_audioRemovePenTaps;
    std::shared_ptr<bool> m_playbackStart; // set while a start is pending; true once cancelled
    std::shared_ptr<PreviewPlayer> m_fadingAudioPlayer;
    double m_audioLoadStarted = 0;
    bool m_reportedFirstFrame = false;
    std::optional<QString> m_reportedFrameSource;

    // --- look editing state (preview/look/) ---
    QCoro::Task<void> runApply(ContentChange change, QString setting, bool saveAsked, LookSave save);
    template<typename T>
    QCoro::Task<void> setSceneLook(T LessonPreviewModel::*field, T value,
        void (LessonPreviewModel::*changed)(), std::optional<T> LookOverrides::*look, const char* section,
        QString setting);
    void applySelfieLook(const QString& setting);
    QCoro::Task<void> reloadNarration();
    PendingLook m_pendingLook;
};

} // namespace glyphory::preview
