#pragma once
// A recording of the open lesson: the start with its access step, the 0.1 s tick (elapsed, the
// journal's flush every second, a save every five), the stop with its final save, the
// microphone's segments, and the microphone or camera that goes away meanwhile.
//
// Main thread. The session, its parts, capture, sources and the stroke assembler must outlive
// this object; coroutines it starts check that the session still exists at each wait.

#include "studio/session/SessionParts.h"

#include "core/lesson/Sources.h"
#include "core/wire/ExportControlPayloads.h"
#include "core/wire/StrokeAssembler.h"

#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace glyphory {

class SessionCapture;
class SessionController;
class SessionSources;

class SessionRecording final {
public:
    SessionRecording(SessionController& session, SessionParts& parts, SessionCapture& capture,
        SessionSources& sources, StrokeAssembler& assembler);

    // The Record button: access, then the devices, then start; ignored while busy.
    void requestStart();
    // Starts at once; failures land in lastError.
    void start();
    // The running stop's answer (the same for every caller); none when nothing records.
    std::optional<QFuture<bool>> stop();
    void addAudioSegment(const AudioSegment& segment);
    void addAudioSegment(const AudioSegment& segment, const std::filesystem::path& recorded);
    void handleInputDeviceChange();
    void handleCameraDisconnected();
    // A failed camera recorder: the lesson stops naming this recording's movie.
    void cameraFailed(const std::string& message);
    void startTickTask();
    void tick(std::int64_t n);

private:
    QCoro::Task<void> runStartRequest(
        bool includeCamera, std::function<void(const MacPermissionNotice&)> notice);
    QCoro::Task<void> runStop(std::shared_ptr<QPromise<bool>> answer);
    void startMicrophone(const std::filesystem::path& bundle, bool restart);
    void startCamera(const std::filesystem::path& bundle);

    SessionController& m_session;
    SessionParts& m_parts;
    SessionCapture& m_capture;
    SessionSources& m_sources;
    StrokeAssembler& m_assembler;
    QTimer m_tickTimer;
    std::int64_t m_ticks = 0;
    std::optional<QFuture<bool>> m_stopping;
    // The movie this recording's camera writes, bundle-relative; none without a camera.
    std::optional<std::string> m_cameraMovie;
};

} // namespace glyphory
