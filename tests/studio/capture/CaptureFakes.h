/*
 * Lets a test play the user, the device list and the recording hardware. Tests set public fields
 * or call the answer and fire methods, and the code under test sees the result through the
 * interfaces it normally uses. The frame source and the movie output write to a CallLog they hold
 * by reference, so one log can show the order of calls across both and must outlive them. An
 * access request stays open until it is answered, and a movie goes on until the test reports its
 * end, which needs an earlier start.
 */
#pragma once
// Stand-ins for the machine's capture pieces: an authorization that answers what the test
// says, a device list the test edits, a frame source and a movie output that log their calls.

#include "studio/capture/CameraFrameSource.h"
#include "studio/capture/CaptureAuthorization.h"
#include "studio/capture/CaptureDeviceSource.h"
#include "studio/capture/MovieOutput.h"

#include "core/support/Error.h"

#include <QPromise>

#include <algorithm>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace glyphory::test {

class FakeAuthorization final : public CaptureAuthorization {
public:
    // Both kinds begin as authorized, so only tests about refusal change them. Lookup uses at(),
    // which throws for a kind that a test has left out.
    std::map<CaptureKind, CaptureAuthorizationStatus> statuses {
        { CaptureKind::microphone, CaptureAuthorizationStatus::authorized },
        { CaptureKind::camera, CaptureAuthorizationStatus::authorized },
    };
    bool screen = false;
    bool trusted = false;
    ListenAccess listen = ListenAccess::unknown;
    // Mutable because status() is const; it lets a test show that a kind was not even looked at.
    mutable std::vector<CaptureKind> checked;
    std::vector<CaptureKind> asked;
    // Keeps each promise alive until it is answered, since destroying an unfinished QPromise
    // cancels its future. A second request for the same kind replaces the first.
    std::map<CaptureKind, std::shared_ptr<QPromise<bool>>> answers;

    CaptureAuthorizationStatus status(CaptureKind kind) const override
    {
        checked.push_back(kind);
        return statuses.at(kind);
    }
    QFuture<bool> requestAccess(CaptureKind kind) override
    {
        asked.push_back(kind);
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        answers[kind] = promise;
        return promise->future();
    }
    // Answers the pending request for `kind` as the user would.
    void answer(CaptureKind kind, bool granted)
    {
        // The status changes before the future finishes, so code that resumes on the answer and
        // reads the status again sees the new value.
        statuses[kind]
            = granted ? CaptureAuthorizationStatus::authorized : CaptureAuthorizationStatus::denied;
        // at() throws when this kind was never requested. The result has to be added before
        // finish(), because a finished promise takes no more results.
        answers.at(kind)->addResult(granted);
        answers.at(kind)->finish();
    }
    bool screenCaptureAllowed() const override { return screen; }
    bool accessibilityTrusted() const override { return trusted; }
    ListenAccess inputMonitoringAccess() const override { return listen; }
};

// Editing these fields announces nothing; a test emits the change signal itself when the code
// under test should notice.
class FakeDeviceSource final : public CaptureDeviceSource {
public:
    std::vector<CaptureDevice> mics;
    std::vector<CaptureDevice> cams;
    std::optional<CaptureDevice> defaultMic;
    std::optional<CaptureDevice> defaultCam;
    std::vector<CaptureDevice> microphones() const override { return mics; }
    std::vector<CaptureDevice> cameras() const override { return cams; }
    std::optional<CaptureDevice> defaultMicrophone() const override { return defaultMic; }
    std::optional<CaptureDevice> defaultCamera() const override { return defaultCam; }
};

// What the fakes below were asked, in order, from any thread.
class CallLog {
public:
    void add(const std::string& call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy, so the caller can go through it while other threads keep adding.
        return m_calls;
    }
    int count(const std::string& call) const
    {
        std::lock_guard lock(m_mutex);
        // Compares whole entries: "useDevice cam" is not counted under "useDevice".
        return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), call));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class FakeFrameSource final : public CameraFrameSource {
public:
    explicit FakeFrameSource(CallLog& log)
        : m_log(log)
    { }
    void setSink(Sink) override { }
    std::optional<std::string> deviceID() const override { return m_device; }
    void useDevice(const std::string& id) override
    {
        // Logged before the check, so refused ids show up too; a refusal leaves the earlier device
        // in place.
        m_log.add("useDevice " + id);
        if (id != "cam")
            throw Error("The selected camera cannot be used for video capture.");
        m_device = id;
    }
    void clearDevice() override { m_device.reset(); }
    void start() override
    {
        m_running = true;
        m_log.add("source start");
    }
    void stop() override
    {
        // Only a running source logs its stop, so an entry means the camera was really let go;
        // repeated stops add nothing.
        if (m_running)
            m_log.add("source stop");
        m_running = false;
    }
    bool isRunning() const override { return m_running; }

private:
    CallLog& m_log;
    std::optional<std::string> m_device;
    bool m_running = false;
};

// A movie output whose start and finish the test brings about.
class FakeMovieOutput final : public MovieOutput {
public:
    explicit FakeMovieOutput(CallLog& log)
        : m_log(log)
    { }
    void start(const std::filesystem::path&, Events events) override
    {
        std::lock_guard lock(m_mutex);
        m_events = std::move(events);
        // Logged after the events are stored, so a test that has seen this entry can fire them.
        m_log.add("output start");
    }
    bool isRecording() const override
    {
        // Each query is logged, which lets a test wait until a stop has looked at the output.
        m_log.add("isRecording");
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    // Only logs: the output still counts as recording until fireFinished() is called.
    void stop() override { m_log.add("output stop"); }
    void closeAsIs() override { m_log.add("closeAsIs"); }
    void takeFrame(const CameraFrame&) override { }

    // The output has begun (as a first picture would make it); any thread.
    void fireStarted()
    {
        std::lock_guard lock(m_mutex);
        m_started = true;
        // Called with the mutex held, so the handler must not call isRecording() or start()
        // directly on this thread: the mutex is not recursive. start() must have supplied the
        // events first.
        m_events.started();
    }
    void fireFinished(const std::optional<std::string>& failure)
    {
        std::lock_guard lock(m_mutex);
        m_started = false;
        m_events.finished(failure);
    }

private:
    CallLog& m_log;
    mutable std::mutex m_mutex;
    Events m_events;
    bool m_started = false;
};

} // namespace glyphory::test
