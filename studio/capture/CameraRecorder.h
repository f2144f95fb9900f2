#pragma once
// The desktop camera: the Session tab's preview, and the recording of it into the open
// lesson's movie while a session records.
//
// Every step with the camera and the movie runs on the recorder's own worker thread, so the
// main thread never waits on a device; public calls only queue work there. Failures come back
// to the main thread as one text each through onError, always beginning "Camera unavailable: ".
//
//   state                       preview wanted  recording in flight  camera
//   idle                        no              no                   stopped
//   previewing                  yes             no                   running
//   recording with preview      yes             yes                  running
//   recording without preview   no              yes                  running
//
// The recorder never removes a file: a recording into an existing file fails. A stop waits for
// the movie to finish, at most the stop timeout (10 s); past it the movie is closed as it is
// (every whole fragment plays) and the failure reported.

#include "studio/capture/CameraFrameSource.h"
#include "studio/capture/CaptureAuthorization.h"
#include "studio/capture/MovieOutput.h"

#include <QFuture>
#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QThread;

namespace glyphory {

class CameraRecorder final : public QObject {
    Q_OBJECT
public:
    // `source` and `output` are handed to the worker thread and used only there.
    CameraRecorder(std::unique_ptr<CameraFrameSource> source, std::unique_ptr<MovieOutput> output,
        const CaptureAuthorization& authorization,
        std::chrono::milliseconds stopTimeout = std::chrono::seconds(10), QObject* parent = nullptr);
    ~CameraRecorder() override;

    // Main thread; each returns at once.
    void startPreview(const std::string& deviceID);
    void stopPreview();
    // Gets every frame while a preview is wanted, on the worker thread (the Session tab's picture).
    void setPreviewSink(std::function<void(const CameraFrame&)> sink);
    void startRecording(const std::filesystem::path& file);
    // Completes (on the worker thread) once the recording in flight has finished, at once when
    // none is; several callers may wait together and are released in the order they asked.
    QFuture<void> stopRecording();

    // Main thread, one text per failure.
    std::function<void(const std::string&)> onError;

private:
    struct Worker;
    void report(const std::string& text); // any thread

    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<Worker> m_worker; // lives on m_thread
};

} // namespace glyphory
