#pragma once
// A camera that is not there: 1280×720 (or any size) moving test pictures at a steady rate,
// dated on the clock, for tests, benchmarks and `glyphoryctl capture --camera-synthetic`.
// Its one device is "synthetic". Frames are made on a thread of its own.

#include "studio/capture/CameraFrameSource.h"

#include "core/support/Clock.h"

#include <atomic>
#include <thread>

namespace glyphory {

class SyntheticFrameSource final : public CameraFrameSource {
public:
    static constexpr const char* kDeviceID = "synthetic";

    SyntheticFrameSource(const Clock& clock, int width = 1280, int height = 720, double fps = 30);
    ~SyntheticFrameSource() override;

    void setSink(Sink sink) override { m_sink = std::move(sink); }
    std::optional<std::string> deviceID() const override { return m_device; }
    void useDevice(const std::string& id) override;
    void clearDevice() override;
    void start() override;
    void stop() override;
    bool isRunning() const override { return m_thread.joinable(); }

    // Picture number `index` of the pattern (YUV 4:2:0), dated `time`.
    static CameraFrame frame(int index, int width, int height, double time);

private:
    const Clock& m_clock;
    const int m_width;
    const int m_height;
    const double m_fps;
    Sink m_sink;
    std::optional<std::string> m_device;
    std::atomic<bool> m_running { false };
    std::thread m_thread;
};

} // namespace glyphory
