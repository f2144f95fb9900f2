#pragma once
// The live session on the desktop: the lesson open in it, its one save, its journal between
// saves, the offer of a recording cut off by a crash, the export settings, and the capture
// recorders with the camera preview policy. One object for the run, on the main thread.
//
// Collaborators come in as constructor arguments (Parts); nothing here reaches a shared
// instance. The desktop services read the link and wire the export service's callbacks; the
// application connects DesktopServices::lessonArrived to lessonArrived().
//
// This object owns the session's state (SessionState) and its parts, each with one job, and is
// the face the screens, the application and the tools see: SessionLessons (open, new, save,
// titles), SessionRecording (record and stop, journal, autosave), SessionDispatch (the tablet's
// messages, read by LinkLoop, and the live view), SessionRecovery (marker and restore),
// SessionCapture (recorders and camera preview), SessionSources (imports, the current source,
// its picture for the tablet), SourceUploads (the tablet's source files), SessionExporter (the
// structured export and the video render of the open lesson) and IPadDiagnostics.cpp.

#include "studio/capture/AudioRecorder.h"
#include "studio/capture/CameraRecorder.h"
#include "studio/capture/CaptureDevices.h"
#include "studio/session/IPadDiagnostics.h"
#include "studio/session/LiveViewState.h"
#include "studio/session/PhotoUploads.h"
#include "studio/session/RecoveryMarker.h"
#include "studio/session/SessionCapture.h"
#include "studio/session/SessionDispatch.h"
#include "studio/session/SessionExports.h"
#include "studio/session/SessionLessons.h"
#include "studio/session/SessionParts.h"
#include "studio/session/SessionRecording.h"
#include "studio/session/SessionRecovery.h"
#include "studio/session/SessionSources.h"
#include "studio/session/SessionState.h"
#include "studio/session/SourceUploads.h"

#include "core/recording/AbandonedRecordingRecovery.h"
#include "core/storage/LessonMove.h"
#include "core/storage/MacStorage.h"
#include "core/support/SessionClock.h"
#include "core/webpage/WebPageTiles.h"
#include "core/wire/ExportControlPayloads.h"
#include "core/wire/LessonTransferPayloads.h"
#include "core/wire/LinkMessage.h"
#include "core/wire/SourcePayloads.h"
#include "core/wire/StrokeAssembler.h"

#include <QCoroTask>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace glyphory {

class LinkLoop;

class SessionController final : public SessionState, public LessonMoveSession {
    Q_OBJECT
    // The shown source's id as text ("" for the notes); the Session tab's photo strip sets it.
    Q_PROPERTY(QString currentSourceID READ currentSourceIDText WRITE setCurrentSourceIDText NOTIFY
            currentSourceIDChanged)

public:
    using Parts = SessionParts;

    static constexpr std::string_view storageUnavailableText
        = "Could not save project: project storage is unavailable.";
    static constexpr std::string_view projectFileUnavailableText
        = "Could not save project: project file is unavailable.";
    static constexpr std::string_view newProjectFailedText
        = "Couldn't create the project. Try again in a moment.";
    static constexpr std::string_view importFailedText = "Couldn't add that photo. Try again in a moment.";
    static constexpr std::string_view webStillLoadingText
        = "The website is still loading. Try again in a moment.";
    static constexpr std::string_view openFailedText
        = "Couldn't open the lesson. It may have moved or its drive isn't connected — try again.";

    explicit SessionController(Parts parts, QObject* parent = nullptr);
    ~SessionController() override;

    // --- saving
    // True once the open lesson is on disk; false with lastError set otherwise.
    QFuture<bool> saveProject() { return m_lessons.save(); }

    // --- lessons
    void newProject() { m_lessons.newProject(); }
    void openLesson(const std::filesystem::path& bundle) override { m_lessons.open(bundle); }
    // Sets a lesson's title (none: no custom title). The open lesson's is set at once and written
    // by saveProject(); another lesson's by the bundle's locked update. Throws a user sentence.
    QCoro::Task<void> setTitle(std::optional<std::string> title, std::filesystem::path bundle)
    {
        return m_lessons.setTitle(std::move(title), std::move(bundle));
    }
    QCoro::Task<void> renameLesson(LessonTitlePayload payload)
    {
        return m_lessons.rename(std::move(payload));
    }
    void saveOpenProjectBeforeMove() override { m_lessons.saveBeforeMove(); }
    void lessonArrived(const std::filesystem::path& bundle) { setLastReceivedLesson(bundle); }

    // --- live changes of the open lesson (journaled while a journal is open)
    void addStroke(Stroke stroke);
    void removeStroke(const Uuid& id);
    void addChapter(Chapter chapter);

    // --- recovery
    // Offers a recording cut off by a crash (recoverable); silent while recording or stopping.
    RecoveryMarker::Check checkRecoveryMarker() { return m_recovery.check(); }
    // Restores the offered recording and saves it; false when nothing was restored or the save
    // failed (lastError says why). Refused while recording or stopping.
    QFuture<bool> restoreLastSession() { return m_recovery.restore(); }
    // Withdraws the offer, removes the marker and empties the offered bundle's journal.
    void discardRecoverable() { m_recovery.discard(); }
    const RecoveryMarker& recoveryMarker() const { return m_parts.marker; }

    // --- recording (SessionRecording)
    // The Record button: asks for capture access (telling the tablet each step), refreshes the
    // devices, then starts. Ignored while starting, recording or stopping.
    void requestStartRecording() { m_recording.requestStart(); }
    // Starts at once; failures land in lastError (a start fails only for storage reasons).
    void startRecording() { m_recording.start(); }
    // The running stop's answer (the same future for every caller while it runs); none when
    // nothing records. True exactly when the final save succeeded.
    std::optional<QFuture<bool>> stopRecording() { return m_recording.stop(); }
    void addAudioSegment(const AudioSegment& segment) { m_recording.addAudioSegment(segment); }
    // A segment of the recording into `recorded`: the open lesson's when that is still open,
    // else into its own lesson (never into one opened since).
    void addAudioSegment(const AudioSegment& segment, const std::filesystem::path& recorded)
    {
        m_recording.addAudioSegment(segment, recorded);
    }
    void handleInputDeviceChange() { m_recording.handleInputDeviceChange(); }
    void handleCameraDisconnected() { m_recording.handleCameraDisconnected(); }
    void startTickTask() { m_recording.startTickTask(); }
    // One tick of the 0.1 s clock: elapsed; the journal's flush every 10th; a save every 50th.
    void tick(std::int64_t n) { m_recording.tick(n); }
    const StrokeAssembler& assembler() const { return m_assembler; }

    // --- the tablet's messages (SessionDispatch); main thread, one at a time
    // Everything but lessonTitle; `stamp` is `elapsed` when the message arrived.
    void handleLinkMessage(const LinkMessage& message, double stamp) { m_dispatch.handle(message, stamp); }
    // lessonTitle: the rename, awaited before the next message is handled.
    QCoro::Task<void> handleLessonTitle(LinkMessage message)
    {
        return m_dispatch.handleLessonTitle(std::move(message));
    }
    const LinkLoop* linkLoop() const { return m_linkLoop.get(); }

    // --- sources of the open lesson (SessionSources); main thread
    // Writes the new source's file at the destination it is given; throws on failure.
    using SourceWriter = SessionSources::SourceWriter;
    // Copies each file into the open lesson (making one when none is open) as a new source,
    // in order, each sent to the tablet. Only regular files; failures land in lastError.
    void importPhotos(const std::vector<std::filesystem::path>& files) { m_sources.importPhotos(files); }
    Q_INVOKABLE void importPhotos(const QList<QUrl>& urls);
    // Adds one source whose file `write` puts in the lesson's "media" folder under a free name
    // taken from `name`; it becomes the current source and the lesson is saved.
    void importSource(const std::string& name, const Uuid& id, bool pushToIPad,
        std::optional<SourceKind> kind, std::optional<WebPageSidecar> webMeta,
        std::optional<CanvasSourceSidecar> canvasMeta, const SourceWriter& write)
    {
        m_sources.importSource(name, id, pushToIPad, kind, std::move(webMeta), std::move(canvasMeta), write);
    }
    std::optional<MediaSource> currentSource() const { return m_sources.currentSource(); }
    QString currentSourceIDText() const;
    void setCurrentSourceIDText(const QString& id);
    // Sends the current source's picture to the tablet, made on a worker and sent only when the
    // source is still current then. The future gives the JPEG sent (none when nothing was).
    QFuture<std::optional<Bytes>> pushCurrentSourceToIPad() { return m_sources.pushCurrentSourceToIPad(); }
    Q_INVOKABLE void sendCurrentSourceToIPad() { pushCurrentSourceToIPad(); }
    // Reads a new video's duration off the main thread; applied only while `bundle` is open.
    QFuture<void> loadVideoDuration(
        const std::filesystem::path& url, const Uuid& sourceID, const ProjectBundle& bundle)
    {
        return m_sources.loadVideoDuration(url, sourceID, bundle);
    }

    // --- the tablet's source uploads (SourceUploads); main thread, in arrival order
    void handlePhotoUpload(const PhotoUploadPayload& payload) { m_uploads.handlePhotoUpload(payload); }
    void importUploadedFile(SpooledFile file, const std::string& name, const Uuid& sourceID)
    {
        m_uploads.importUploadedFile(std::move(file), name, sourceID);
    }
    void storeWebPageSidecar(std::string_view bytes, const Uuid& sourceID)
    {
        m_uploads.storeWebPageSidecar(bytes, sourceID);
    }
    // A new picture or tile index of an existing web source; files it no longer uses are removed
    // once the save that drops them succeeded. The future ends after that.
    QFuture<void> replaceWebSnapshot(SpooledFile file, const std::string& name, const Uuid& sourceID)
    {
        return m_uploads.replaceWebSnapshot(std::move(file), name, sourceID);
    }
    void addCanvasSource(const Uuid& sourceID) { m_uploads.addCanvasSource(sourceID); }
    const std::map<Uuid, WebPageSidecar>& pendingWebMeta() const { return m_uploads.pendingWebMeta(); }
    const std::map<Uuid, PendingCanvas>& pendingCanvasMeta() const { return m_uploads.pendingCanvasMeta(); }
    bool isAssemblingUpload() const { return m_uploads.isAssembling(); }

    // --- live view (SessionDispatch)
    void applyVideoPlayback(const VideoPlaybackSample& sample) { m_dispatch.applyVideoPlayback(sample); }
    void applyWebScroll(const WebScrollSample& sample) { m_dispatch.applyWebScroll(sample); }
    void applyPending(const Uuid& sourceID) { m_dispatch.applyPending(sourceID); }
    const PendingLive& pending() const { return m_dispatch.pending(); }

    // --- the tablet's diagnostics (IPadDiagnostics.cpp): written off the main thread; the
    // outcome reaches lastError. The future ends once it has.
    QFuture<void> saveIPadDiagnostic(Bytes payload);

    // --- capture (SessionCapture)
    AudioRecorder* ensureAudioRecorder() { return m_capture.ensureAudioRecorder(); }
    CameraRecorder* ensureCameraRecorder() { return m_capture.ensureCameraRecorder(); }
    void cameraRecorderFailed(const std::string& message) { m_recording.cameraFailed(message); }
    void updateCameraPreview() { m_capture.updateCameraPreview(); }
    void refreshCameraPreview() { m_capture.refreshCameraPreview(); }

    // --- settings
    void setExportOutputHeight(int v) override;
    void setExportFast(bool v) override;
    void setExportRemovePenTaps(bool v) override;

    // --- exports of the open lesson (SessionExporter); main thread, each finishes later
    // A bundle is open and it has strokes, narration or sources.
    bool hasRenderableContent() const { return m_exporter.hasRenderableContent(); }
    // The structured folder "<name>-spv-export" in the exports folder; exportStatus and
    // isSPVExporting follow it, a failure lands in lastError.
    void exportSPV() { m_exporter.exportSPV(); }
    // "lesson.mp4" in "<name>-render" of the exports folder; renderStatus, renderProgress and
    // the "session:<path>" activity row follow it, a failure lands in lastError.
    void renderVideo() { m_exporter.renderVideo(); }

    // --- LessonMoveSession
    bool isBusy() const override { return isRecording() || isStopping(); }
    std::optional<Uuid> openProjectID() const override
    {
        return project() ? std::optional<Uuid>(project()->id) : std::nullopt;
    }
    void clearLastReceivedLesson() override { setLastReceivedLesson(std::nullopt); }

    // Rebuilds `bundle` when it still holds the marker of the bundle's own recording.
    void rebuildIfAbandoned(const ProjectBundle& bundle) { m_recovery.rebuildIfAbandoned(bundle); }

Q_SIGNALS:
    void pendingSourceSelectionsChanged();
    void pendingVideoPlaybackChanged();
    void pendingWebScrollChanged();

private:
    void currentSourceDidChange() override { m_sources.recordSourceShow(); }
    // Where an upload waits while it arrives: the open lesson's "media", else the lessons folder.
    std::optional<std::filesystem::path> uploadSpoolFolder();

    Parts m_parts;
    // The strokes the tablet is drawing: fed by the dispatch, dropped when a recording stops.
    StrokeAssembler m_assembler { {}, m_parts.clock };
    SessionSources m_sources { *this, m_parts.storage, m_parts.defaults, m_parts.mounts, m_parts.link };
    SourceUploads m_uploads { *this, [this] { return uploadSpoolFolder(); } };
    SessionCapture m_capture { *this, m_parts };
    SessionRecording m_recording { *this, m_parts, m_capture, m_sources, m_assembler };
    SessionDispatch m_dispatch { *this, m_parts, m_assembler };
    SessionRecovery m_recovery { *this, m_parts, m_lessons };
    std::unique_ptr<DiagnosticsWriter> m_diagnostics;
    std::unique_ptr<LinkLoop> m_linkLoop;
    // The exports; its running render is stopped when the session goes.
    SessionExporter m_exporter { *this, m_parts.storage, m_parts.defaults, m_parts.mounts, m_parts.clock,
        m_parts.exports };
    SessionLessons m_lessons { *this, m_parts }; // last: its writer waits for queued saves
};

} // namespace glyphory
