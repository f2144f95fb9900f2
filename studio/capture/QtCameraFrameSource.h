#pragma once
// The system's cameras through Qt Multimedia: a QCamera in a capture session whose QVideoSink
// hands every picture on, dated at its arrival. The same sink is what a live preview shows
// (videoSink()). Made and used on the camera recorder's worker thread.

#include "studio/capture/CameraFrameSource.h"

#include "core/support/Clock.h"

#include <memory>

class QCamera;
class QMediaCaptureSession;
class QVideoFrame;
class QVideoSink;

namespace glyphory {

class QtCameraFrameSource final : public CameraFrameSource {
public:
    explicit QtCameraFrameSource(const Clock& clock);
    ~QtCameraFrameSource() override;

    void setSink(Sink sink) override { m_sink = std::move(sink); }
    std::optional<std::string> deviceID() const override { return m_device; }
    void useDevice(const std::string& id) override;
    void clearDevice() override;
    void start() override;
    void stop() override;
    bool isRunning() const override;

    // The pictures as they arrive (for a preview to connect to); none before useDevice().
    QVideoSink* videoSink() const { return m_videoSink.get(); }

    // A picture as a plain frame (one copy of its pixels); none for an unreadable picture.
    static std::optional<CameraFrame> toFrame(const QVideoFrame& picture, double time);

private:
    const Clock& m_clock;
    Sink m_sink;
    std::optional<std::string> m_device;
    std::unique_ptr<QVideoSink> m_videoSink;
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QMediaCaptureSession> m_session;
};

} // namespace glyphory
