#pragma once
// The live session on the desktop: the lesson open in it, its one save, its journal between
// saves, the offer of a recording cut off by a crash, the export settings, and the capture
// recorders with the camera preview policy. One object for the run, on the main thread.
//
// Collaborators come in as constructor arguments (Parts); nothing here reaches a shared
// instance. The desktop services read the link and wire the export service's callbacks; the
// application connects DesktopServices::lessonArrived to lessonArrived(). The link dispatch,
// the recording and the exports of the open lesson build on this object.
//
// Saving: saveProject() checks storage and the bundle on the main thread, then hands a snapshot
// to the session's one writer (SessionWriter) and answers through a future; whatever failed is
// shown in lastError when the answer arrives. After a good save the journal gives up exactly the
// lines the snapshot held. Files: SessionController.cpp (construction, settings, save, capture),
// SessionLessons.cpp (new, open, titles, the move), SessionRecovery.cpp (marker and restore),
// SessionRecording.cpp (record and stop), SessionDispatch.cpp (the tablet's messages, read by
// LinkLoop), LiveViewState.cpp (what the tablet shows), IPadDiagnostics.cpp (its reports). Jobs
// of their own: SessionSources (imports, the current source, its picture for the tablet),
// SourceUploads (the tablet's source files) and SessionExporter (the structured export and the
// video render of the open lesson).

#include "studio/capture/AudioRecorder.h"
#include "studio/capture/CameraRecorder.h"
#include "studio/capture/CaptureDevices.h"
#include "studio/session/IPadDiagnostics.h"
#include "studio/session/LiveViewState.h"
#include "studio/session/PhotoUploads.h"
#include "studio/session/RecoveryMarker.h"
#include "studio/session/SessionExports.h"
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

class LessonReceiver;
class LinkLoop;
class LinkManager;

// How the session makes its recorders; the capture module fills them in.
struct SessionRecorderFactories {
    std::function<std::unique_ptr<AudioRecorder>()> audio;
    std::function<std::unique_ptr<CameraRecorder>()> camera;
};

class SessionController final : public SessionState, public LessonMoveSession {
    Q_OBJECT
    // The shown source's id as text ("" for the notes); the Session tab's photo strip sets it.
    Q_PROPERTY(QString currentSourceID READ currentSourceIDText WRITE setCurrentSourceIDText NOTIFY
            currentSourceIDChanged)

public:
    struct Parts {
        Defaults& defaults;
        MacStorage& storage;
        const MountTable& mounts;
        AbandonedRecordingRecovery& recovery; // rebuilds a bundle cut off mid-recording
        RecoveryMarker marker;
        std::function<void()> requestLibraryScan; // the lesson library's rescan
        CaptureDevices* devices = nullptr; // none where the machine has no capture
        const CaptureAuthorization* authorization = nullptr;
        SessionRecorderFactories recorders;
        // The tablet's link and the lesson intake. With both, the session is the link's one
        // reader (LinkLoop) from construction on; without a link nothing is read or sent.
        LinkManager* link = nullptr;
        LessonReceiver* receiver = nullptr;
        // Export requests and controls, handed on as they come (the export service's front).
        std::function<void(const LinkMessage&)> exportMessage;
        // Asked for capture access before each recording; none: nobody is asked.
        CaptureAuthorization* captureAccess = nullptr;
        // Seconds of the session clock (SessionClock::now when none).
        std::function<double()> uptime;
        // Told after a recording starts or ends (the library's work lock).
        std::function<void()> busyChanged;
        // Where the tablet's diagnostics go; IPadDiagnostics::defaultFolder() when empty.
        std::filesystem::path diagnosticsFolder;
        SessionExportParts exports; // the exports of the open lesson (SessionExports.cpp)
    };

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
    QFuture<bool> saveProject();

    // --- lessons
    void newProject();
    void openLesson(const std::filesystem::path& bundle) override;
    // Sets a lesson's title (none: no custom title). The open lesson's is set at once and written
    // by saveProject(); another lesson's by the bundle's locked update. Throws a user sentence.
    QCoro::Task<void> setTitle(std::optional<std::string> title, std::filesystem::path bundle);
    QCoro::Task<void> renameLesson(LessonTitlePayload payload);
    void saveOpenProjectBeforeMove() override;
    void lessonArrived(const std::filesystem::path& bundle);

    // --- live changes of the open lesson (journaled while a journal is open)
    void addStroke(Stroke stroke);
    void removeStroke(const Uuid& id);
    void addChapter(Chapter chapter);

    // --- recovery
    // Offers a recording cut off by a crash (recoverable); silent while recording or stopping.
    RecoveryMarker::Check checkRecoveryMarker();
    // Restores the offered recording and saves it; false when nothing was restored or the save
    // failed (lastError says why). Refused while recording or stopping.
    QFuture<bool> restoreLastSession();
    // Withdraws the offer, removes the marker and empties the offered bundle's journal.
    void discardRecoverable();
    const RecoveryMarker& recoveryMarker() const { return m_parts.marker; }

    // --- recording (SessionRecording.cpp)
    // The Record button: asks for capture access (telling the tablet each step), refreshes the
    // devices, then starts. Ignored while starting, recording or stopping.
    void requestStartRecording();
    // Starts at once; failures land in lastError (a start fails only for storage reasons).
    void startRecording();
    // The running stop's answer (the same future for every caller while it runs); none when
    // nothing records. True exactly when the final save succeeded.
    std::optional<QFuture<bool>> stopRecording();
    void addAudioSegment(const AudioSegment& segment);
    // A segment of the recording into `recorded`: the open lesson's when that is still open,
    // else into its own lesson (never into one opened since).
    void addAudioSegment(const AudioSegment& segment, const std::filesystem::path& recorded);
    void handleInputDeviceChange();
    void handleCameraDisconnected();
    void startTickTask();
    // One tick of the 0.1 s clock: elapsed; the journal's flush every 10th; a save every 50th.
    void tick(std::int64_t n);
    const StrokeAssembler& assembler() const { return m_assembler; }

    // --- the tablet's messages (SessionDispatch.cpp); main thread, one at a time
    // Everything but lessonTitle; `stamp` is `elapsed` when the message arrived.
    void handleLinkMessage(const LinkMessage& message, double stamp);
    // lessonTitle: the rename, awaited before the next message is handled.
    QCoro::Task<void> handleLessonTitle(LinkMessage message);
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

    // --- live view (LiveViewState.cpp)
    void applyVideoPlayback(const VideoPlaybackSample& sample);
    void applyWebScroll(const WebScrollSample& sample);
    void applyPending(const Uuid& sourceID);
    const PendingLive& pending() const { return m_pending; }

    // --- the tablet's diagnostics (IPadDiagnostics.cpp): written off the main thread; the
    // outcome reaches lastError. The future ends once it has.
    QFuture<void> saveIPadDiagnostic(Bytes payload);

    // --- capture
    AudioRecorder* ensureAudioRecorder();
    CameraRecorder* ensureCameraRecorder();
    void cameraRecorderFailed(const std::string& message);
    void updateCameraPreview();
    void refreshCameraPreview();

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
    std::optional<Uuid> openProjectID() const override;
    void clearLastReceivedLesson() override { setLastReceivedLesson(std::nullopt); }

    // Rebuilds `bundle` when it still holds the marker of the bundle's own recording.
    void rebuildIfAbandoned(const ProjectBundle& bundle);

Q_SIGNALS:
    void pendingSourceSelectionsChanged();
    void pendingVideoPlaybackChanged();
    void pendingWebScrollChanged();

private:
    // Runs `then` after the running recording stopped with a good save; at once when none runs.
    void afterStop(std::function<void()> then);
    void makeOpen(const ProjectBundle& bundle, LessonContents contents);
    bool lessonsAvailable() const;

    Parts m_parts;
    // The open lesson's title set here and not yet written by a good save.
    std::optional<std::optional<std::string>> m_pendingTitle;
    std::unique_ptr<AudioRecorder> m_audioRecorder;
    std::unique_ptr<CameraRecorder> m_cameraRecorder;

    // The recording (SessionRecording.cpp).
    double now() const { return m_parts.uptime ? m_parts.uptime() : SessionClock::now(); }
    QCoro::Task<void> runStartRequest(
        bool includeCamera, std::function<void(const MacPermissionNotice&)> notice);
    QCoro::Task<void> runStop(std::shared_ptr<QPromise<bool>> answer);
    void startMicrophone(const std::filesystem::path& bundle, bool restart);
    void startCamera(const std::filesystem::path& bundle);
    void recordSourceShow() { m_sources.recordSourceShow(); }
    void currentSourceDidChange() override { recordSourceShow(); }
    QTimer m_tickTimer;
    std::int64_t m_ticks = 0;
    std::optional<QFuture<bool>> m_stopping;
    // The movie this recording's camera writes, bundle-relative; none without a camera.
    std::optional<std::string> m_cameraMovie;
    StrokeAssembler m_assembler;

    PendingLive m_pending;
    // Where an upload waits while it arrives: the open lesson's "media", else the lessons folder.
    std::optional<std::filesystem::path> uploadSpoolFolder();
    SessionSources m_sources { *this, m_parts.storage, m_parts.defaults, m_parts.mounts, m_parts.link };
    SourceUploads m_uploads { *this, [this] { return uploadSpoolFolder(); } };
    std::unique_ptr<DiagnosticsWriter> m_diagnostics;
    std::unique_ptr<LinkLoop> m_linkLoop;
    // The exports; its running render is stopped when the session goes.
    SessionExporter m_exporter { *this, m_parts.storage, m_parts.defaults, m_parts.mounts, m_parts.exports };
    SessionWriter m_writer; // last: waits for queued saves before the rest goes
};

} // namespace glyphory
