/*
 * Runs a recording from the access request to the saved lesson. requestStart() waits for capture
 * access and calls start(), which sets the session's clock, marker and journal, then starts
 * microphone, camera and tick timer. Each tick updates the elapsed time, and at set intervals
 * flushes the journal and saves the project. stop() ends the capture of sound and hands over to
 * runStop(), which waits for the camera, saves, and then clears the recording state. Recorder and
 * device callbacks come back through the session, which may be gone by then, so they hold it by
 * QPointer.
 */
#include "studio/session/SessionRecording.h"
#include "studio/session/SessionCapture.h"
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
    // The random 32-bit value is padded to eight digits, so 0x1a2b gives
    // "video/camera-00001a2b.mov": 25 characters and the terminator, within the 32 bytes.
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    while (true) {
        char name[32];
        std::snprintf(name, sizeof name, "video/camera-%08x.mov", QRandomGenerator::global()->generate());
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(bundle / name, ec)))
            return name;
    }
}
} // namespace

SessionRecording::SessionRecording(SessionController& session, SessionParts& parts, SessionCapture& capture,
    SessionSources& sources, StrokeAssembler& assembler)
    : m_session(session)
    , m_parts(parts)
    , m_capture(capture)
    , m_sources(sources)
    , m_assembler(assembler)
{
    // The recording's clock: 0.1 s, as precise as the timer allows.
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    m_tickTimer.setInterval(100);
    // The timer is its own context, so the connection ends with it. A tick that finds the
    // recording over stops the timer.
    QObject::connect(&m_tickTimer, &QTimer::timeout, &m_tickTimer, [this] {
        if (!m_session.isRecording()) {
            m_tickTimer.stop();
            return;
        }
        tick(++m_ticks);
    });
}

// --- start -----------------------------------------------------------------------------------

void SessionRecording::requestStart()
{
    // The starting flag covers the time spent waiting for the user's answer to the access request,
    // when isRecording() is still false and a second request would otherwise get through.
    if (m_session.isRecording() || m_session.isStopping() || m_session.isStartingRecording())
        return;
    m_session.setStartingRecording(true);
    const bool camera = m_parts.devices && m_parts.devices->selectedCameraID();
    // Each step of the access request goes to the tablet at once, so its user looks here.
    QPointer<SessionController> self(&m_session);
    runStartRequest(camera, [self, link = m_parts.link](const MacPermissionNotice& notice) {
        if (self && link)
            link->send(MessageType::macPermissionNotice, notice);
    });
}

QCoro::Task<void> SessionRecording::runStartRequest(
    bool includeCamera, std::function<void(const MacPermissionNotice&)> notice)
{
    QPointer<SessionController> self(&m_session);
    if (m_parts.captureAccess)
        co_await PermissionsManager::requestCaptureAccess(*m_parts.captureAccess, includeCamera, notice);
    // The session may have been destroyed while the request was open; nothing of this object may
    // be touched then.
    if (!self)
        co_return;
    // The outcome does not gate the start: a refused device shows as the start's own failure.
    if (m_parts.devices)
        m_parts.devices->refresh();
    start();
    // Cleared after start(), when isRecording() is already true on success, so there is no gap in
    // which another request could begin.
    m_session.setStartingRecording(false);
}

// Works in order: check storage, drive and project file, make a lesson if none is open, fix the
// clock, leave the marker, open the journal, start the recorders, then raise the recording flag. A
// failed check returns before the clock or the marker is touched.
void SessionRecording::start()
{
    if (m_session.isRecording() || m_session.isStopping())
        return;
    if (const auto refusal = m_parts.storage.requireLessonsAvailable()) {
        m_session.setLastError(*refusal);
        return;
    }
    if (m_session.bundle()) {
        try {
            MacStoragePaths::requireDriveConnected(
                m_session.bundle()->url(), "Lesson", m_parts.defaults, m_parts.mounts);
        } catch (const std::exception& e) {
            m_session.setLastError(std::string(e.what()));
            return;
        }
        struct stat st { };
        if (::stat(m_session.bundle()->projectURL().c_str(), &st) != 0) {
            m_session.setLastError("Lesson is unavailable: " + m_session.bundle()->url().string()
                + ". Reconnect its drive or reopen it from Lessons.");
            return;
        }
    }
    // newProject() finishes within this call, since neither a recording nor a stop is under way.
    // If it fails it leaves its own error, and the check below ends the start.
    if (!m_session.bundle() || !m_session.project())
        m_session.newProject();
    if (!m_session.bundle() || !m_session.project())
        return;

    // A recording continues the lesson's timeline. A duration that is no finite number counts
    // as none: an infinite one would leave every later time meaningless.
    const double duration = m_session.project()->duration;
    const double offset = std::isfinite(duration) && duration >= 0 ? duration : 0;
    // The start is moved back by what the lesson already holds. With 30 s recorded and an uptime
    // of 1000, the start is 970, so at uptime 1002.5 the elapsed time is 32.5.
    m_session.setSessionStart(m_parts.now() - offset);
    m_session.setElapsed(offset);
    const fs::path url = m_session.bundle()->url();
    // Written before any recorder starts and cleared by runStop() only after a good save, so a
    // recording that is cut off or fails to save leaves it behind.
    m_parts.marker.write(url, Date::now());

    if (m_parts.devices) {
        QPointer<SessionController> self(&m_session);
        m_parts.devices->onCameraDisconnected = [self] {
            if (self)
                self->handleCameraDisconnected();
        };
        m_parts.devices->onMicrophoneDisconnected = [self] {
            if (self)
                self->handleInputDeviceChange();
        };
    }
    // The journal comes before the recorders so that it can take their first segments. If it
    // cannot be opened the recording still goes ahead, and the null journal is what the checks
    // elsewhere allow for.
    try {
        m_session.setJournal(std::make_unique<SessionJournal>(m_session.bundle()->journalURL()));
    } catch (const std::exception& e) {
        m_session.setJournal(nullptr);
        m_session.setLastError(std::string("Could not open session journal: ") + e.what());
    }
    // The microphone needs the session start set above. A recorder that cannot start reports
    // through lastError and does not stop the recording, so a lesson may have sound, picture or
    // neither.
    startMicrophone(url, false);
    startCamera(url);

    // Must come before startTickTask(): the tick handler stops its timer when it finds no
    // recording.
    m_session.setRecording(true);
    m_capture.updateCameraPreview();
    // Notes the layout in force at the start, stamped with the elapsed time; a recording that
    // continues a 30 s lesson adds its sample at 30, behind the earlier ones.
    if (const auto& layout = m_session.liveLayout())
        m_session.changeProject([&](Project& p) {
            if (!p.layout)
                p.layout.emplace();
            p.layout->push_back(
                LayoutSample { m_session.elapsed(), layout->portrait, layout->split, layout->notesHidden });
        });
    m_sources.recordSourceShow();
    startTickTask();
    if (m_parts.busyChanged)
        m_parts.busyChanged();
}

// Used for the first start and, with `restart` set, after the microphone was lost. Both pass the
// same session start, so segments made after a restart stay on the recording's timeline; the flag
// changes just the messages.
void SessionRecording::startMicrophone(const fs::path& url, bool restart)
{
    AudioRecorder* recorder = m_capture.ensureAudioRecorder();
    const auto mic = m_parts.devices ? m_parts.devices->selectedMicID() : std::nullopt;
    QPointer<SessionController> self(&m_session);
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
        // Thrown so that a missing recorder is reported by the same handler as a failed start.
        if (!recorder)
            throw Error("No microphone recorder on this machine.");
        recorder->start(url, mic, m_session.sessionStart(), onSegment, onWriteError);
        if (restart)
            m_session.setLastError(std::string("USB mic disconnected — using built-in mic"));
    } catch (const std::exception& e) {
        m_session.setLastError(
            (restart ? std::string("Microphone disconnected — ") : std::string("Audio unavailable: "))
            + e.what());
    }
}

void SessionRecording::startCamera(const fs::path& url)
{
    // Cleared first, so that each early return below leaves "no camera in this recording", which
    // cameraFailed() and handleCameraDisconnected() test for.
    m_cameraMovie.reset();
    const auto camera = m_parts.devices ? m_parts.devices->selectedCameraID() : std::nullopt;
    if (!camera)
        return;
    if (!m_parts.authorization
        || m_parts.authorization->status(CaptureKind::camera) != CaptureAuthorizationStatus::authorized) {
        m_session.setLastError(std::string("Camera access is required to record video."));
        return;
    }
    std::error_code ec;
    fs::create_directories(url / "video", ec);
    if (ec) {
        m_session.setLastError("Could not create video directory: " + ec.message());
        return;
    }
    CameraRecorder* recorder = m_capture.ensureCameraRecorder();
    if (!recorder)
        return;
    // A lesson holds one camera movie and no start offset for a second: an earlier movie is
    // never replaced, the new one is kept beside it.
    std::error_code statError;
    // Either sign is enough: the project names a movie, or the first name is taken on disk
    // although the project does not mention it.
    const bool hasMovie = m_session.project()->videoPath.has_value()
        || fs::exists(fs::symlink_status(url / firstMovie, statError));
    const std::string movie = hasMovie ? anotherMovie(url) : std::string(firstMovie);
    recorder->startPreview(*camera);
    recorder->startRecording(url / movie);
    m_cameraMovie = movie;
    // The project keeps pointing at the earlier movie; the new file's name reaches the user
    // through this message instead.
    if (hasMovie)
        m_session.setLastError(
            "This lesson already has a camera movie; it stays, and this recording's camera is kept as "
            + movie + ".");
    else
        m_session.changeProject([&](Project& p) { p.videoPath = movie; });
}

// --- tick ------------------------------------------------------------------------------------

void SessionRecording::startTickTask()
{
    m_tickTimer.stop();
    // Counting from zero makes the flush and save intervals run from the start of this recording.
    m_ticks = 0;
    m_tickTimer.start();
}

void SessionRecording::tick(std::int64_t n)
{
    if (!m_session.isRecording())
        return;
    // Taken from the clock, not from the tick count, so late or missed ticks do not make the
    // lesson time drift.
    m_session.setElapsed(m_parts.now() - m_session.sessionStart());
    // At 0.1 s a tick this is about once a second, and it limits what a crash can take to roughly
    // the last second of journal lines. The save below follows at every 50th tick, about every 5
    // s.
    if (n % 10 == 0 && m_session.journal())
        m_session.journal()->flush();
    if (n % 50 == 0) {
        const double duration = m_session.elapsed();
        m_session.changeProject([&](Project& p) { p.duration = duration; });
        // At n = 50 the flush above has just run too; this one writes whatever was buffered since,
        // and does nothing if the buffer is empty.
        if (m_session.journal())
            m_session.journal()->flush();
        // A good save gives up the journal lines it holds; a failed one keeps them.
        m_session.saveProject();
    }
}

// --- stop ------------------------------------------------------------------------------------

std::optional<QFuture<bool>> SessionRecording::stop()
{
    // While a stop is under way, a further call starts no second one.
    if (m_session.isStopping() && m_stopping)
        return m_stopping;
    if (!m_session.isRecording())
        return std::nullopt;
    // Lowered before anything is stopped, so ticks and device callbacks that arrive from here on
    // see no running recording and return.
    m_session.setRecording(false);
    m_session.setStopping(true);
    m_tickTimer.stop();
    if (m_capture.audioRecorder())
        m_capture.audioRecorder()->stop();
    // The lesson's length is the time set by the last tick.
    const double duration = m_session.elapsed();
    m_session.changeProject([&](Project& p) { p.duration = duration; });
    if (m_session.journal())
        m_session.journal()->flush();
    m_assembler.reset();
    // A promise of its own rather than the save's future: it is finished at the very end of
    // runStop(), so those who wait on it do not resume while the session still counts as stopping.
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    m_stopping = answer->future();
    runStop(answer);
    return m_stopping;
}

QCoro::Task<void> SessionRecording::runStop(std::shared_ptr<QPromise<bool>> answer)
{
    QPointer<SessionController> self(&m_session);
    bool saved = false;
    // The camera's stop ends within its own timeout (closing the movie as it is past it), so
    // the save below always runs and isStopping always ends.
    if (m_capture.cameraRecorder())
        co_await m_capture.cameraRecorder()->stopRecording();
    if (self) {
        // Puts the remaining lines on disk before the save, so they survive if the save fails.
        if (m_session.journal())
            m_session.journal()->flush();
        saved = co_await m_session.saveProject();
    }
    // Checked again because the session may have gone away during the save. The answer below is
    // given either way, as false in that case, so nobody waits forever.
    if (self) {
        if (m_session.journal())
            m_session.journal()->close();
        m_session.setJournal(nullptr);
        // After a failed save the marker stays, as the sign that this lesson still has unsaved
        // recording.
        if (saved)
            m_parts.marker.clear();
        // Kept until the camera has stopped, so that a failure reported while the movie closes can
        // still be matched to it in cameraFailed().
        m_cameraMovie.reset();
        m_stopping.reset();
        m_session.setStopping(false);
        m_capture.updateCameraPreview();
        if (m_parts.busyChanged)
            m_parts.busyChanged();
    }
    answer->addResult(saved);
    answer->finish();
}

// --- microphone segments ---------------------------------------------------------------------

void SessionRecording::addAudioSegment(const AudioSegment& segment)
{
    m_session.changeProject([&](Project& p) { p.audioSegments.push_back(segment); });
    if (m_session.journal())
        m_session.journal()->append(segment);
    // With no recording or stop under way, no tick is coming that would save the segment, so it is
    // flushed and saved here.
    if (!m_session.isRecording() && !m_session.isStopping()) {
        if (m_session.journal())
            m_session.journal()->flush();
        m_session.saveProject();
    }
}

// `recorded` is the bundle the microphone was started for. If it is still the open lesson, the
// segment takes the normal path through the session; otherwise the task works on copies of the
// path and the segment and does not touch the session.
void SessionRecording::addAudioSegment(const AudioSegment& segment, const fs::path& recorded)
{
    if (m_session.bundle() && m_session.bundle()->url() == recorded) {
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
            // Just this one kind leads to the journal; any other failure of the update is logged
            // and the segment given up.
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

// Matches by name: if the lesson names "video/camera.mov" from before and this recording wrote a
// second file, the names differ and the earlier movie stays.
void SessionRecording::cameraFailed(const std::string& message)
{
    m_session.setLastError(message);
    // A lesson whose camera movie failed must not point at it; an earlier movie it names stays.
    if ((m_session.isRecording() || m_session.isStopping()) && m_cameraMovie && m_session.project()
        && m_session.project()->videoPath == m_cameraMovie)
        m_session.changeProject([](Project& p) { p.videoPath.reset(); });
}

// --- lost devices ----------------------------------------------------------------------------

void SessionRecording::handleInputDeviceChange()
{
    if (!m_session.isRecording() || !m_session.bundle())
        return;
    startMicrophone(m_session.bundle()->url(), true);
}

// A recording without a camera movie goes on when a camera is unplugged; one with a movie is
// stopped and saved.
void SessionRecording::handleCameraDisconnected()
{
    if (!m_session.isRecording() || !m_cameraMovie)
        return;
    auto stopping = stop();
    if (!stopping)
        return;
    // On a failed save no text is set here, so the message that save() left in lastError is not
    // covered by the one about the camera.
    stopping->then(&m_session, [this](bool saved) {
        m_capture.refreshCameraPreview();
        if (saved)
            m_session.setLastError(
                std::string("Recording stopped — camera disconnected. Your lesson was saved."));
    });
}

} // namespace glyphory
