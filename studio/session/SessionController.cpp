#include "studio/session/SessionController.h"
#include "studio/session/LinkLoop.h"

#include "core/intake/LessonReceiver.h"

#include <QLoggingCategory>

#include <sys/stat.h>

namespace glyphory {

namespace {
Q_LOGGING_CATEGORY(lcSession, "app.glyphory.studio.mac.export")

QFuture<bool> answered(bool value)
{
    return QtFuture::makeReadyFuture(value);
}

int storedHeight(const Defaults& defaults)
{
    const auto h = defaults.exportOutputHeight().value_or(1080);
    return h == 1080 || h == 1440 || h == 2160 ? static_cast<int>(h) : 1080;
}
} // namespace

SessionController::SessionController(Parts parts, QObject* parent)
    : SessionState(parent)
    , m_parts(std::move(parts))
{
    // Stored directly: the setters' side effects do not run at launch.
    m_exportOutputHeight = storedHeight(m_parts.defaults);
    m_exportFast = m_parts.defaults.exportFast().value_or(true);
    m_exportRemovePenTaps = m_parts.defaults.exportRemovePenTaps().value_or(true);
    m_parts.defaults.setExportOrientation("landscape");

    // The recording's clock: 0.1 s, as precise as the timer allows.
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    m_tickTimer.setInterval(100);
    connect(&m_tickTimer, &QTimer::timeout, this, [this] {
        if (!isRecording()) {
            m_tickTimer.stop();
            return;
        }
        tick(++m_ticks);
    });

    // The session is the link's one reader for the run.
    if (m_parts.link && m_parts.receiver) {
        LessonReceiver* receiver = m_parts.receiver;
        m_linkLoop = std::make_unique<LinkLoop>(LinkLoop::Parts {
            .link = *m_parts.link,
            .upload = [receiver](LinkMessage m) { return receiver->handle(std::move(m)); },
            .dispatch = [this](const LinkMessage& m, double stamp) { handleLinkMessage(m, stamp); },
            .rename = [this](LinkMessage m) { return handleLessonTitle(std::move(m)); },
            .stamp = [this] { return elapsed(); },
        });
    }
}

SessionController::~SessionController()
{
    // No message reaches a controller that is going.
    m_linkLoop.reset();
}

// --- settings -------------------------------------------------------------------------------

void SessionController::setExportOutputHeight(int v)
{
    SessionState::setExportOutputHeight(v);
    m_parts.defaults.setExportOutputHeight(v);
}

void SessionController::setExportFast(bool v)
{
    SessionState::setExportFast(v);
    m_parts.defaults.setExportFast(v);
}

void SessionController::setExportRemovePenTaps(bool v)
{
    SessionState::setExportRemovePenTaps(v);
    m_parts.defaults.setExportRemovePenTaps(v);
}

// --- saving ---------------------------------------------------------------------------------

std::optional<std::filesystem::path> SessionController::uploadSpoolFolder()
{
    std::error_code ec;
    if (bundle()) {
        std::filesystem::create_directories(bundle()->mediaFolder(), ec);
        return ec ? std::nullopt : std::optional<std::filesystem::path>(bundle()->mediaFolder());
    }
    // No lesson yet: the file waits in the lessons folder, where its new lesson will be made.
    if (!lessonsAvailable())
        return std::nullopt;
    const std::filesystem::path folder = MacStoragePaths::lessonsFolder(m_parts.defaults);
    return std::filesystem::is_directory(folder, ec) ? std::optional<std::filesystem::path>(folder)
                                                     : std::nullopt;
}

bool SessionController::lessonsAvailable() const
{
    return !m_parts.storage.requireLessonsAvailable();
}

QFuture<bool> SessionController::saveProject()
{
    if (!lessonsAvailable() || !bundle()
        || !MacStoragePaths::isDriveConnected(bundle()->url(), m_parts.defaults, m_parts.mounts)) {
        setLastError(std::string(storageUnavailableText));
        return answered(false);
    }
    struct stat st { };
    if (!project() || ::stat(bundle()->projectURL().c_str(), &st) != 0) {
        setLastError(std::string(projectFileUnavailableText));
        return answered(false);
    }
    SessionSnapshot snapshot { *bundle(), *project(), strokes(), events(), {} };
    if (m_pendingTitle) {
        snapshot.change = [title = *m_pendingTitle](Project& p) { p.title = title; };
    }
    const auto pendingTitle = m_pendingTitle;
    const std::uint64_t generation = journalGeneration();
    const SessionJournal::Mark mark = journal() ? journal()->mark() : 0;
    const ProjectBundle saved = *bundle();
    return m_writer.save(std::move(snapshot))
        .then(this, [this, pendingTitle, generation, mark, saved](const SessionSaveResult& result) {
            if (!result.ok()) {
                qCWarning(lcSession) << "Save failed:" << result.error->c_str();
                setLastError("Could not save project: " + *result.error);
                return false;
            }
            if (journal() && generation == journalGeneration())
                journal()->discardThrough(mark);
            if (m_pendingTitle == pendingTitle)
                m_pendingTitle.reset();
            // What others changed on disk (title, look) reaches the open document too.
            if (bundle() == saved && project()) {
                Project current = result.written;
                ProjectBundle::takeSessionFields(current, *project());
                if (m_pendingTitle)
                    current.title = *m_pendingTitle;
                if (!(current == *project()))
                    setProject(std::move(current));
            }
            return true;
        });
}

// --- live changes ---------------------------------------------------------------------------

void SessionController::addStroke(Stroke stroke)
{
    if (journal())
        journal()->append(stroke);
    appendStroke(std::make_shared<const Stroke>(std::move(stroke)));
}

void SessionController::removeStroke(const Uuid& id)
{
    if (journal())
        journal()->append(JournalStrokeRemoved { id });
    removeStrokes(id);
}

void SessionController::addChapter(Chapter chapter)
{
    if (journal())
        journal()->append(chapter);
    changeProject([&](Project& p) { p.chapters.push_back(std::move(chapter)); });
}

// --- capture --------------------------------------------------------------------------------

AudioRecorder* SessionController::ensureAudioRecorder()
{
    if (!m_audioRecorder && m_parts.recorders.audio)
        m_audioRecorder = m_parts.recorders.audio();
    return m_audioRecorder.get();
}

CameraRecorder* SessionController::ensureCameraRecorder()
{
    if (!m_cameraRecorder && m_parts.recorders.camera) {
        m_cameraRecorder = m_parts.recorders.camera();
        if (m_cameraRecorder) {
            QPointer<SessionController> self(this);
            m_cameraRecorder->onError = [self](const std::string& message) {
                if (self)
                    self->cameraRecorderFailed(message);
            };
        }
    }
    return m_cameraRecorder.get();
}

void SessionController::cameraRecorderFailed(const std::string& message)
{
    setLastError(message);
    // A lesson whose camera movie failed must not point at it; an earlier movie it names stays.
    if ((isRecording() || isStopping()) && m_cameraMovie && project()
        && project()->videoPath == m_cameraMovie)
        changeProject([](Project& p) { p.videoPath.reset(); });
}

void SessionController::updateCameraPreview()
{
    if (!m_parts.devices)
        return;
    if (sessionTabVisible() || isRecording()) {
        m_parts.devices->setObserving(true);
        return;
    }
    m_parts.devices->setObserving(isStopping());
    if (!isStopping() && m_cameraRecorder)
        m_cameraRecorder->stopPreview();
}

void SessionController::refreshCameraPreview()
{
    if (!sessionTabVisible() || isRecording() || isStopping())
        return;
    const auto camera = m_parts.devices ? m_parts.devices->selectedCameraID() : std::nullopt;
    const bool allowed = m_parts.authorization
        && m_parts.authorization->status(CaptureKind::camera) == CaptureAuthorizationStatus::authorized;
    if (camera && allowed) {
        if (CameraRecorder* recorder = ensureCameraRecorder())
            recorder->startPreview(*camera);
        return;
    }
    if (m_cameraRecorder)
        m_cameraRecorder->stopPreview();
}

} // namespace glyphory
