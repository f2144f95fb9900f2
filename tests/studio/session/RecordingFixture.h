/*
 * Builds a session whose recording inputs are all under the test's control. The desk fills the
 * fake device source, lets CaptureDevices read it and choose from it, and then hands the devices,
 * the access answers and two recorder factories to a SessionController. The session calls a
 * factory when it needs a recorder, and the audio one leaves a pointer to its backend for the
 * test. The message helpers at the end turn a payload into a link message.
 */
#pragma once
// A session controller that records: a microphone whose buffers the test hands in, a device
// list and access answers the test sets, the synthetic camera writing real movies, and a
// session clock the test moves.

#include "tests/studio/capture/CaptureFakes.h"
#include "tests/studio/session/SessionFixture.h"

#include "studio/capture/MovieOutput.h"
#include "studio/capture/SyntheticFrameSource.h"

#include "core/support/Clock.h"
#include "testing/ManualClock.h"

namespace glyphory::test {

// Opens any device with the same format and notes what was asked of it. It drops the delivery
// callback given to start, so no sound ever arrives from it by itself.
class HandBackend final : public AudioCaptureBackend {
public:
    // When set, start throws an Error with this text and the start is not counted.
    std::optional<std::string> startFailure;
    // Empty before the first open, and also after an open that named no device.
    std::optional<std::string> openedWith;
    int starts = 0;
    AudioInputFormat open(const std::optional<std::string>& deviceId) override
    {
        openedWith = deviceId;
        return { 48000, 1 };
    }
    void start(Deliver) override
    {
        if (startFailure)
            throw Error(*startFailure);
        ++starts;
    }
    void stop() override { }
};

struct RecordingDesk : SessionDesk {
    ManualClock clock { 5000 }; // the session's: moved by hand
    FakeAuthorization authorization;
    FakeDeviceSource deviceSource;
    std::unique_ptr<CaptureDevices> devices;
    // Not owned: the recorder holds the backend. Null until the session asks for an audio
    // recorder, replaced by each later one, and valid only while that recorder lives.
    HandBackend* backend = nullptr;

    explicit RecordingDesk(bool camera = false)
    {
        deviceSource.mics = { { "mic-1", "Desk mic" } };
        deviceSource.defaultMic = deviceSource.mics.front();
        if (camera) {
            deviceSource.cams = { { SyntheticFrameSource::kDeviceID, "Synthetic" } };
            deviceSource.defaultCam = deviceSource.cams.front();
        }
        devices = std::make_unique<CaptureDevices>(deviceSource, authorization, defaults);
        // The lists must be filled before this call, and the choices below are made from what it
        // finds.
        devices->refresh();
        devices->setSelectedMicID(std::string("mic-1"));
        if (camera)
            devices->setSelectedCameraID(std::string(SyntheticFrameSource::kDeviceID));
        makeRecordingSession();
    }

    void makeRecordingSession()
    {
        // The old session is destroyed first. Assigning alone would build the new one while the
        // old still lived on the same storage and marker. This also lets a test call the method
        // again to act as a restart.
        session.reset();
        session = std::make_unique<SessionController>(SessionController::Parts {
            .defaults = defaults,
            .storage = *storage,
            .mounts = MountTable::system(),
            .clock = clock,
            .recovery = recovery,
            .marker = marker,
            .requestLibraryScan = {},
            .devices = devices.get(),
            .authorization = &authorization,
            .recorders = {
                .audio =
                    [this] {
                        auto b = std::make_unique<HandBackend>();
                        // Taken before the move below, which empties `b`.
                        backend = b.get();
                        // The recorder runs on the system clock, so moving `clock` affects the
                        // session but not the recorder's own timing.
                        return std::make_unique<AudioRecorder>(std::move(b), authorization, Clock::system());
                    },
                .camera =
                    [this] {
                        return std::make_unique<CameraRecorder>(
                            std::make_unique<SyntheticFrameSource>(Clock::system(), 320, 240, 30),
                            std::make_unique<FragmentedMovieOutput>(), authorization);
                    },
            },
            .link = nullptr,
            .receiver = nullptr,
            .exportMessage = {},
            .captureAccess = &authorization,
            .busyChanged = {},
            .diagnosticsFolder = dir / "Logs",
        });
    }

    // Stops and waits for the final save's answer.
    bool stop()
    {
        // False when there was no stop to wait for, otherwise the answer of the wait.
        auto stopping = session->stopRecording();
        return stopping && waitFor(*stopping);
    }
};

// A link message of `type` with `payload` as its body.
inline LinkMessage message(MessageType type, const std::string& payload)
{
    LinkMessage m;
    m.type = type;
    m.payload.assign(payload.begin(), payload.end());
    return m;
}

// Encodes a value as compact JSON and passes the text to the overload above. A std::string picks
// that overload directly and is sent unchanged, but a bare string literal would land here, so a
// raw body must be given as a std::string.
template<class T> LinkMessage message(MessageType type, const T& payload)
{
    return message(type, json::encodeCompact(payload));
}

} // namespace glyphory::test
