#pragma once
// Where the microphone recorder gets its sound from: the system's capture (QAudioSource) in
// the product, a scripted source in tests. Used from the recorder's thread; buffers arrive on
// the backend's own thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace glyphory {

struct AudioInputFormat {
    double sampleRate = 0; // 0: no input
    int channels = 0;
};

class AudioCaptureBackend {
public:
    // One buffer of interleaved 32-bit float frames and the estimated session-clock time of its
    // first frame.
    using Deliver = std::function<void(const float* interleaved, std::size_t frames, double captureTime)>;

    virtual ~AudioCaptureBackend() = default;

    // Chooses the input: the device whose id is `deviceId`, or the default input when no id is
    // given or no device has it. Returns its format (rate 0 or no channel: there is no input).
    virtual AudioInputFormat open(const std::optional<std::string>& deviceId) = 0;
    // Starts delivering buffers of about 4096 frames. Throws glyphory::Error with the reason.
    virtual void start(Deliver deliver) = 0;
    // Stops; once it returns `deliver` is not running and is never called again. Harmless
    // when not started.
    virtual void stop() = 0;
};

} // namespace glyphory
