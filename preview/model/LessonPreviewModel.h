#pragma once
// The observable object behind the recorded-lesson preview: the picture, the playhead, the
// transport state, the lesson's look and the load and save errors, plus the working state that
// loading, single-frame rendering and the transport share. Loading builds the scene on a worker
// while the narration is made; every wait is followed by a generation check, so a newer load or
// stopAll drops an older load's results. Each property notifies only when its value really
// changes (a NaN always counts as a change); frame, scene and engine notify on every write.
//
// The object is a façade: the work is done by one plain object per job (PreviewLoader,
// PreviewTransport, PreviewFrameRequests, PreviewProcessedSound, PreviewLookEditor,
// PreviewSelfieLook) over the shared PreviewState, whose changes notify through these signals.
//
// Threads: main thread only. Players, the render engine's results and the clock's ticks all
// arrive there. Every public operation runs in a MainWork section "LessonPreviewModel.<op>".

#include "preview/look/PreviewProxyHost.h"
#include "preview/model/PreviewFrameRequests.h"
#include "preview/model/PreviewLoader.h"
#include "preview/model/PreviewLookEditor.h"
#include "preview/model/PreviewProcessedSound.h"
#include "preview/model/PreviewSelfieLook.h"
#include "preview/model/PreviewState.h"
#include "preview/model/PreviewTransport.h"

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace glyphory::preview {

class LessonPreviewModel final : public QObject, public PreviewProxyHost {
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
    QString playbackOwner() const override { return m_s.playbackOwner; }
    QImage image() const { return m_s.image; }
    const std::optional<FrameState>& frame() const { return m_s.frame; }
    double time() const override { return m_s.time; }
    double duration() const override { return m_s.duration; }
    bool isPlaying() const override { return m_s.isPlaying; }
    bool isScrubbing() const override { return m_s.isScrubbing; }
    SelfiePlacement selfiePlacement() const { return m_s.selfiePlacement; }
    StageStyle stageStyle() const { return m_s.stageStyle; }
    ShadowSettings cardShadow() const { return m_s.cardShadow; }
    ShadowSettings inkShadow() const { return m_s.inkShadow; }
    LessonAspect aspect() const { return m_s.aspect; }
    TallLayout tallLayout() const { return m_s.tallLayout; }
    TallStyle tallStyle() const { return m_s.tallStyle; }
    SelfieSize selfieSize() const { return m_s.selfieSize; }
    bool selfieMirrored() const { return m_s.selfieMirrored; }
    bool selfieUpsideDown() const { return m_s.selfieUpsideDown; }
    std::optional<SelfieCrop> selfieCrop() const { return m_s.selfieCrop; }
    std::optional<SelfieShape> selfieShape() const { return m_s.selfieShape; }
    bool hasSelfieVideo() const { return m_s.hasSelfieVideo; }
    bool selfieDeclared() const { return m_s.selfieDeclared; }
    bool isLoaded() const { return m_s.isLoaded; }
    QString loadError() const { return m_s.loadError; }
    QString saveError() const { return m_s.saveError; }
    QString proxyError() const { return m_s.proxyError; }
    std::optional<double> proxyProgress() const { return m_s.proxyProgress; }
    bool isApplying() const { return m_s.isApplying; }
    const std::shared_ptr<PreviewPlayer>& proxyPlayer() const override { return m_s.proxyPlayer; }
    const std::shared_ptr<PreviewPlayer>& liveAudioPlayer() const { return m_s.liveAudioPlayer; }
    const std::shared_ptr<PreviewPlayer>& player() const { return m_s.player; }
    const std::shared_ptr<const LessonScene>& scene() const { return m_s.scene; }
    const std::shared_ptr<PreviewRenderEngine>& engine() const { return m_s.engine; }
    RenderOptions::Orientation orientation() const override { return m_s.orientation; }
    bool removePenTaps() const override { return m_s.removePenTaps; }
    std::uint64_t loadGeneration() const override { return m_s.loadGeneration; }
    std::uint64_t audioGeneration() const { return m_s.audioGeneration; }
    std::uint64_t saveGeneration() const { return m_s.saveGeneration; }
    bool isClockRunning() const { return m_transport.isClockRunning(); }
    bool isStartPending() const { return m_transport.isStartPending(); }

    // --- derived values ---
    // The loaded scene's canvas in points; 16 × 9 without a scene.
    QSizeF canvasAspect() const { return m_s.canvasAspect(); }
    // The loaded scene's bundle; none without a scene.
    std::optional<std::filesystem::path> bundleURL() const override;
    // Width over height of the shown frame's selfie picture; 16/9 without one.
    double frameAspect() const { return m_s.frameAspect(); }
    bool hasNarration() const { return m_s.scene && !m_s.scene->audioSegments().empty(); }
    // The lesson names a selfie video but none could be opened.
    bool selfieMissing() const { return m_s.selfieMissing(); }

    // --- loading and stopping ---
    // Stops what was shown and loads `lessonURL`; the outcome is in the properties.
    QCoro::Task<void> load(
        std::filesystem::path lessonURL, RenderOptions::Orientation orientation, bool removePenTaps);
    void stopAll() { m_loader.stopAll(); }
    // Makes `player` the one whose time drives the playhead (none: the clock takes over while
    // playing). alreadyStarted: its position and rate are left alone.
    void installPlayer(std::shared_ptr<PreviewPlayer> player, bool alreadyStarted)
    {
        m_transport.installPlayer(std::move(player), alreadyStarted);
    }
    // The narration player in use (also the playhead's, through installPlayer).
    void setLiveAudioPlayer(std::shared_ptr<PreviewPlayer> player)
    {
        m_s.liveAudioPlayer = std::move(player);
    }
    // A look change is being applied; cleared by its frame (or when that frame is abandoned).
    void markApplying() { m_frames.markApplying(); }
    // Writes "Apply <setting>: <step> <ms>ms" since `start` (seconds of the wall clock).
    void logApply(const QString& setting, const QString& step, double start)
    {
        m_s.logApply(setting, step, start);
    }

    // --- the preview's sound (only with PreviewCollaborators::sound) ---
    // Plays the cached processed sound of `scene` for the current pen-tap setting when the cache
    // holds it; otherwise starts the preparation (build, cache export, handoff) and returns
    // without waiting for it. Never fails.
    QCoro::Task<void> loadAudio(std::shared_ptr<const LessonScene> scene, std::vector<AudioSegment> segments)
    {
        return m_sound.load(std::move(scene), std::move(segments));
    }
    // The incoming processed player while the handoff fades it in.
    const std::shared_ptr<PreviewPlayer>& fadingAudioPlayer() const { return m_s.fadingAudioPlayer; }
    // The pen-tap setting of the narration in use; none before the first.
    std::optional<bool> audioRemovePenTaps() const { return m_s.audioRemovePenTaps; }
    const std::shared_ptr<PreviewAudioTransition>& audioTransition() const { return m_s.audioTransition; }
    bool isPreparingAudio() const { return m_sound.isPreparing(); }
    // A preparation or handoff (cancelled or not) still holds players on the sound's mixer:
    // whoever owns the mixer waits for this to end before the mixer goes.
    bool hasAudioWork() const { return m_sound.hasWork(); }

    // --- the proxy movie (its controller, PreviewProxyControl, calls these) ---
    void setProxyProgress(std::optional<double> progress) override;
    void setProxyError(const QString& error) override;
    // Makes the ready proxy player the transport's player and the picture: the clock stops,
    // single frames still rendering are dropped, the frame source becomes "proxy", isApplying
    // clears.
    void installProxyPlayer(std::shared_ptr<PreviewPlayer> player) override
    {
        m_transport.installProxyPlayer(std::move(player));
    }
    // Drops the proxy player and hands the transport back to the live audio player.
    void dropProxyPlayer() override { m_transport.dropProxyPlayer(); }
    // A proxy line for the preview log and the audio log.
    void logProxy(const QString& line) override { m_s.log(line, true); }

    // --- single frames ---
    // Asks for the frame at the playhead; quality none: scrub while playing or scrubbing.
    void requestFrame(
        std::optional<PreviewQuality> quality = std::nullopt, std::optional<QString> reason = std::nullopt)
    {
        m_frames.request(quality, std::move(reason));
    }
    void reportFrameSource(const QString& source) { m_frames.reportSource(source); }

    // --- the transport ---
    void toggle() { m_transport.toggle(); }
    void play() { m_transport.play(); }
    void pause(bool renderFrame) { m_transport.pause(renderFrame); }
    void seek(double time) { m_transport.seek(time); }
    void setScrubbing(bool scrubbing) { m_transport.setScrubbing(scrubbing); }
    void updateTime(double time) { m_transport.updateTime(time); }

    // --- look editing ---
    // Each apply and setter ends when its change is installed and, with a save, saved (or was
    // dropped for a newer one, which then carries its fields and saves). Saves run on the
    // process-wide preview save worker; a failure shows in saveError.
    QCoro::Task<void> applyContent(ContentChange change, QString setting, LookSave save = {})
    {
        return m_look.applyContent(std::move(change), std::move(setting), std::move(save));
    }
    QCoro::Task<void> setStageStyle(StageStyle value) { return m_look.setStageStyle(value); }
    QCoro::Task<void> setAspect(LessonAspect value) { return m_look.setAspect(value); }
    QCoro::Task<void> setTallLayout(TallLayout value) { return m_look.setTallLayout(value); }
    QCoro::Task<void> setTallStyle(TallStyle value) { return m_look.setTallStyle(value); }
    QCoro::Task<void> setCardShadow(ShadowSettings value) { return m_look.setCardShadow(value); }
    QCoro::Task<void> setInkShadow(ShadowSettings value) { return m_look.setInkShadow(value); }
    // Re-applies the backgrounds saved in the bundle, read after every queued save.
    QCoro::Task<void> applySavedContent(QString setting)
    {
        return m_look.applySavedContent(std::move(setting));
    }
    QCoro::Task<void> setRemovePenTaps(bool value) { return m_look.setRemovePenTaps(value); }
    // The caller has written the lesson's choice already; the narration is made again from it.
    QCoro::Task<void> setVideoSound(bool) { return m_look.setVideoSound(); }
    // The selfie look: shown at once through the engine's overrides, then the whole webcam look
    // is saved (only the newest save's outcome is shown).
    void setSelfieMirrored(bool value) { m_selfie.setSelfieMirrored(value); }
    void setSelfieUpsideDown(bool value) { m_selfie.setSelfieUpsideDown(value); }
    void setSelfieSize(SelfieSize value) { m_selfie.setSelfieSize(value); }
    void setSelfieShape(SelfieShape value) { m_selfie.setSelfieShape(value); }
    QCoro::Task<void> setSelfiePlacement(SelfiePlacement value) { return m_selfie.setSelfiePlacement(value); }
    // save false while a drag moves (the preview follows), true once when it ends.
    void setSelfieCrop(SelfieCrop crop, bool save) { m_selfie.setSelfieCrop(crop, save); }
    // The spot of every placement on the shown frame (projected: as drawn on the posed stage).
    stage::SelfieSpots selfieSpots(bool projected = true) const { return m_selfie.selfieSpots(projected); }
    // The part of the selfie picture (unit coordinates) that fills its spot at zoom 1.
    QRectF selfieBaseWindow() const { return m_selfie.selfieBaseWindow(); }
    // The selfie's spot in a view of `view` points showing the canvas fitted and centred.
    std::optional<QRectF> selfieRect(QSizeF view) const { return m_selfie.selfieRect(view); }
    // A routine that writes the six webcam-look fields as they are now into the shown bundle.
    LookSave webcamLookSnapshot() const { return m_selfie.webcamLookSnapshot(); }
    void saveWebcamLook() { m_selfie.saveWebcamLook(); }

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
    PreviewState m_s;
    PreviewFrameRequests m_frames { m_s };
    PreviewTransport m_transport { m_s, m_frames };
    PreviewProcessedSound m_sound { m_s, m_transport };
    PreviewLoader m_loader { m_s, m_transport, m_frames, m_sound };
    PreviewLookEditor m_look { m_s, m_frames, m_transport, m_loader, m_sound };
    PreviewSelfieLook m_selfie { m_s, m_frames, m_look };
};

} // namespace glyphory::preview
