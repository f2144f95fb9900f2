#pragma once
// The system's microphone through Qt Multimedia: a QAudioSource in 32-bit float at the device's
// own rate and channel count, read on a thread of its own and handed on in 4096-frame buffers.
//
// Qt gives no capture time, so each buffer's first frame is dated from its arrival on the
// clock less everything still waiting behind it in the source (its own frames included).

#include "studio/capture/AudioCaptureBackend.h"

#include "core/support/Clock.h"

#include <QAudioDevice>
#include <QAudioFormat>

#include <memory>
#include <vector>

class QAudioSource;
class QIODevice;
class QThread;

namespace glyphory {

class QtAudioCaptureBackend final : public AudioCaptureBackend {
public:
    explicit QtAudioCaptureBackend(const Clock& clock);
    ~QtAudioCaptureBackend() override;

    AudioInputFormat open(const std::optional<std::string>& deviceId) override;
    void start(Deliver deliver) override;
    void stop() override;

private:
    void drain(); // on the capture thread

    const Clock& m_clock;
    QAudioDevice m_device;
    QAudioFormat m_format;
    Deliver m_deliver;
    std::unique_ptr<QThread> m_thread;
    QObject* m_context = nullptr; // lives on m_thread
    QAudioSource* m_source = nullptr; // made, used and deleted on m_thread
    QIODevice* m_io = nullptr;
    std::vector<float> m_pending; // frames read but not yet handed on (capture thread)
};

} // namespace glyphory
