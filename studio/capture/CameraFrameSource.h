#pragma once
// Where the camera recorder gets pictures from: QCamera in the product, synthetic pictures in
// tests and in the command-line tool. Used only on the recorder's worker thread (the Qt source
// makes its camera there); frames reach the sink on a thread of the source's choice.

#include "studio/capture/CameraFrame.h"

#include <functional>
#include <optional>
#include <string>

namespace glyphory {

class CameraFrameSource {
public:
    using Sink = std::function<void(const CameraFrame&)>;

    virtual ~CameraFrameSource() = default;

    // Set once, before the first start.
    virtual void setSink(Sink sink) = 0;
    // The camera in use, or none.
    virtual std::optional<std::string> deviceID() const = 0;
    // Switches to the camera `id` (stopped). Throws glyphory::Error: "The selected camera cannot
    // be used for video capture." for an id no video device has, the system's reason otherwise.
    virtual void useDevice(const std::string& id) = 0;
    virtual void clearDevice() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

} // namespace glyphory
