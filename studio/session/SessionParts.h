#pragma once
// What the live session is built from (SessionController::Parts): the settings, storage and
// mounts it works in, the recovery of cut-off recordings, capture, the tablet's link and the
// hooks the application wires. The session's parts (recording, dispatch, lessons, recovery,
// capture) read it from the controller, which owns it for the run.

#include "studio/capture/AudioRecorder.h"
#include "studio/capture/CameraRecorder.h"
#include "studio/capture/CaptureDevices.h"
#include "studio/session/RecoveryMarker.h"
#include "studio/session/SessionExports.h"

#include "core/recording/AbandonedRecordingRecovery.h"
#include "core/storage/MacStorage.h"
#include "core/support/Clock.h"
#include "core/wire/LinkMessage.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace glyphory {

class LessonReceiver;
class LinkManager;

// How the session makes its recorders; the capture module fills them in.
struct SessionRecorderFactories {
    std::function<std::unique_ptr<AudioRecorder>()> audio;
    std::function<std::unique_ptr<CameraRecorder>()> camera;
};

struct SessionParts {
    Defaults& defaults;
    MacStorage& storage;
    const MountTable& mounts;
    // The session's clock: its uptime stamps live work and its timers pace the export progress
    // pump. Must outlive the session.
    const Clock& clock;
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
    // Told after a recording starts or ends (the library's work lock).
    std::function<void()> busyChanged;
    // Where the tablet's diagnostics go; IPadDiagnostics::defaultFolder() when empty.
    std::filesystem::path diagnosticsFolder;
    SessionExportParts exports; // the exports of the open lesson (SessionExports.cpp)

    double now() const { return clock.uptime(); }
    // The lessons folder can be written (storage set up and its drive there).
    bool lessonsAvailable() const { return !storage.requireLessonsAvailable(); }
};

} // namespace glyphory
