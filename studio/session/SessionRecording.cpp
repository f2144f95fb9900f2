// A recording of the open lesson: the start with its access step, the 0.1 s tick (elapsed, the
// journal's flush every second, a save every five), the stop with its final save, and the
// microphone or camera that goes away meanwhile.

#include "studio/session/SessionController.h"

#include "studio/capture/PermissionsManager.h"

#include "core/link/session/LinkManager.h"

#include <QCoroFuture>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <sys/stat.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {
Q_LOGGING_CATEGORY(lcRecording, "app.glyphory.studio.mac.export")

constexpr std::string_view firstMovie = "video/camera.mov";

// A free "video/camera-<8 hex>.mov" in `bundle`.
std::string anotherMovie(const fs::path& bundle)
{
    while (true) {
        char name[32];
        std::snprintf(name, sizeof name, "video/camera-%08x.mov", QRandomGenerator::global()->generate());
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(bundle / name, ec)))
            return name;
    }
}
} // namespace

// --- start -----------------------------------------------------------------------------------

void SessionController::requestStartRecording()
{
    if (isRecording() || isStopping() || isStartingRecording())
        return;
    setStartingRecording(true);
    const bool camera = m_parts.devices && m_parts.devices->selectedCameraID();
    // Each step of the access request goes to the tablet at once, so its user looks here.
    QPointer<SessionController> self(this);
    runStartRequest(camera, [self](const MacPermissionNotice& notice) {
        if (self && self->m_parts.link)
            self->m_parts.link->send(MessageType::macPermissionNotice, notice);
    });
}

QCoro::Task<void> SessionController::runStartRequest(
    bool includeCamera, std::function<void(const MacPermissionNotice&)> notice)
{
    QPointer<SessionController> self(this);
    if (m_parts.captureAccess)
        co_await PermissionsManager::requestCaptureAccess(*m_parts.captureAccess, includeCamera, notice);
    if (!self)
        co_return;
    // The outcome does not gate the start: a refused device shows as the start's own failure.
    if (m_parts.devices)
        m_parts.devices->refresh();
    startRecording();
    setStartingRecording(false);
}

void SessionController::startRecording()
{
    if (isRecording() || isStopping())
        return;
    if (const auto refusal = m_parts.storage.requireLessonsAvailable()) {
        setLastError(*refusal);
        return;
    }
    if (bundle()) {
        try {
            MacStoragePaths::requireDriveConnected(
                bundle()->url(), "Lesson", m_parts.defaults, m_parts.mounts);
        } catch (const std::exception& e) {
            setLastError(std::string(e.what()));
            return;
        }
        struct stat st { };
        if (::stat(bundle()->projectURL().c_str(), &st) != 0) {
            setLastError("Lesson is unavailable: " + bundle()->url().string()
                + ". Reconnect its drive or reopen it from Lessons.");
            return;
        }
    }
    if (!bundle() || !project())
        newProject();
    if (!bundle() || !project())
        return;

    // A recording continues the lesson's timeline. A duration that is no finite number counts
    // as none: an infinite one would leave every later time meaningless.
    const double duration = project()->duration;
    const double offset = std::isfinite(duration) && duration >= 0 ? duration : 0;
    setSessionStart(now() - offset);
    setElapsed(offset);
    const fs::path url = bundle()->url();
    m_parts.marker.write(url, Date::now());

    if (m_parts.devices) {
        QPointer<SessionController> self(this);
        m_parts.devices->onCameraDisconnected = [self] {
            if (self)
                self->handleCameraDisconnected();
        };
        m_parts.devices->onMicrophoneDisconnected = [self] {
            if (self)
                self->handleInputDeviceChange();
        };
    }
    try {
        setJournal(std::make_unique<SessionJournal>(bundle()->journalURL()));
    } catch (const std::exception& e) {
        setJournal(nullptr);
        setLastError(std::string("Could not open session journal: ") + e.what());
    }
    startMicrophone(url, false);
    startCamera(url);

    setRecording(true);
    updateCameraPreview();
    if (const auto& layout = liveLayout())
        changeProject([&](Project& p) {
            if (!p.layout)
                p.layout.emplace();
            p.layout->push_back(
                LayoutSample { elapsed(), layout->portrait, layout->split, layout->notesHidden });
        });
    recordSourceShow();
    startTickTask();
    if (m_parts.busyChanged)
        m_parts.busyChanged();
}

void SessionController::startMicrophone(const fs::path& url, bool restart)
{
    AudioRecorder* recorder = ensureAudioRecorder();
    const auto mic = m_parts.devices ? m_parts.devices->selectedMicID() : std::nullopt;
    QPointer<SessionController> self(this);
    // Segments belong to the lesson recorded now, whichever is open when they are reported.
    auto onSegment = [self, url](const AudioSegment& segment) {
        if (self)
            self->addAudioSegment(segment, url);
    };
    // The first failed write shows at once: the user may still fix the disk mid-lesson.
    auto onWriteError = [self](const std::string& text) {
        if (self)
            self->setLastError(text);
    };
    try {
        if (!recorder)
            throw Error("No microphone recorder on this machine.");
        recorder->start(url, mic, sessionStart(), onSegment, onWriteError);
        if (restart)
            setLastError(std::string("USB mic disconnected — using built-in mic"));
    } catch (const std::exception& e) {
        setLastError(
            (restart ? std::string("Microphone disconnected — ") : std::string("Audio unavailable: "))
            + e.what());
    }
}

void SessionController::startCamera(const fs::path& url)
{
    m_cameraMovie.reset();
    const auto camera = m_parts.devices ? m_parts.devices->selectedCameraID() : std::nullopt;
    if (!camera)
        return;
    if (!m_parts.authorization
        || m_parts.authorization->status(CaptureKind::camera) != CaptureAuthorizationStatus::authorized) {
        setLastError(std::string("Camera access is required to record video."));
        return;
    }
    std::error_code ec;
    fs::create_directories(url / "video", ec);
    if (ec) {
        setLastError("Could not create video directory: " + ec.message());
        return;
    }
    CameraRecorder* recorder = ensureCameraRecorder();
    if (!recorder)
        return;
    // A lesson holds one camera movie and no start offset for a second: an earlier movie is
    // never replaced, the new one is kept beside it.
    std::error_code statError;
    const bool hasMovie
        = project()->videoPath.has_value() || fs::exists(fs::symlink_status(url / firstMovie, statError));
    const std::string movie = hasMovie ? anotherMovie(url) : std::string(firstMovie);
    recorder->startPreview(*camera);
    recorder->startRecording(url / movie);
    m_cameraMovie = movie;
    if (hasMovie)
        setLastError(
            "This lesson already has a camera movie; it stays, and this recording's camera is kept as "
            + movie + ".");
    else
        changeProject([&](Project& p) { p.videoPath = movie; });
}

// --- tick ------------------------------------------------------------------------------------

void SessionController::startTickTask()
{
    m_tickTimer.stop();
    m_ticks = 0;
    m_tickTimer.start();
}

void SessionController::tick(std::int64_t n)
{
    if (!isRecording())
        return;
    setElapsed(now() - sessionStart());
    if (n % 10 == 0 && journal())
        journal()->flush();
    if (n % 50 == 0) {
        const double duration = elapsed();
        changeProject([&](Project& p) { p.duration = duration; });
        if (journal())
            journal()->flush();
        // A good save gives up the journal lines it holds; a failed one keeps them.
        saveProject();
    }
}

// --- stop ------------------------------------------------------------------------------------

std::optional<QFuture<bool>> SessionController::stopRecording()
{
    if (isStopping() && m_stopping)
        return m_stopping;
    if (!isRecording())
        return std::nullopt;
    setRecording(false);
    setStopping(true);
    m_tickTimer.stop();
    if (m_audioRecorder)
        m_audioRecorder->stop();
    const double duration = elapsed();
    changeProject([&](Project& p) { p.duration = duration; });
    if (journal())
        journal()->flush();
    m_assembler.reset();
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    m_stopping = answer->future();
    runStop(answer);
    return m_stopping;
}

QCoro::Task<void> SessionController::runStop(std::shared_ptr<QPromise<bool>> answer)
{
    QPointer<SessionController> self(this);
    bool saved = false;
    // The camera's stop ends within its own timeout (closing the movie as it is past it), so
    // the save below always runs and isStopping always ends.
    if (m_cameraRecorder)
        co_await m_cameraRecorder->stopRecording();
    if (self) {
        if (journal())
            journal()->flush();
        saved = co_await saveProject();
    }
    if (self) {
        if (journal())
            journal()->close();
        setJournal(nullptr);
        if (saved)
            m_parts.marker.clear();
        m_cameraMovie.reset();
        m_stopping.reset();
        setStopping(false);
        updateCameraPreview();
        if (m_parts.busyChanged)
            m_parts.busyChanged();
    }
    answer->addResult(saved);
    answer->finish();
}

// --- microphone segments ---------------------------------------------------------------------

void SessionController::addAudioSegment(const AudioSegment& segment)
{
    changeProject([&](Project& p) { p.audioSegments.push_back(segment); });
    if (journal())
        journal()->append(segment);
    if (!isRecording() && !isStopping()) {
        if (journal())
            journal()->flush();
        saveProject();
    }
}

void SessionController::addAudioSegment(const AudioSegment& segment, const fs::path& recorded)
{
    if (bundle() && bundle()->url() == recorded) {
        addAudioSegment(segment);
        return;
    }
    // Another lesson was opened since: the segment goes into its own lesson, by the locked
    // update, or, while that lesson's journal still holds a recording, as a journal line the
    // restore replays.
    (void)QtConcurrent::run([recorded, segment] {
        const ProjectBundle own(recorded);
        try {
            own.updateProject([&](Project& p) { p.audioSegments.push_back(segment); });
        } catch (const ProjectBundleError& e) {
            if (e.kind() != ProjectBundleError::Kind::unfinishedRecording) {
                qCWarning(lcRecording) << "Late audio segment lost:" << e.what();
                return;
            }
            try {
                SessionJournal journal(own.journalURL());
                journal.append(segment);
                journal.close();
            } catch (const std::exception& failure) {
                qCWarning(lcRecording) << "Late audio segment lost:" << failure.what();
            }
        } catch (const std::exception& e) {
            qCWarning(lcRecording) << "Late audio segment lost:" << e.what();
        }
    });
}

// --- lost devices ----------------------------------------------------------------------------

void SessionController::handleInputDeviceChange()
{
    if (!isRecording() || !bundle())
        return;
    startMicrophone(bundle()->url(), true);
}

void SessionController::handleCameraDisconnected()
{
    if (!isRecording() || !m_cameraMovie)
        return;
    auto stopping = stopRecording();
    if (!stopping)
        return;
    stopping->then(this, [this](bool saved) {
        refreshCameraPreview();
        if (saved)
            setLastError(std::string("Recording stopped — camera disconnected. Your lesson was saved."));
    });
}

} // namespace glyphory
