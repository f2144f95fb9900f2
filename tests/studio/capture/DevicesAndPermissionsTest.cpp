// The device list's repairs and settings, and the permission states and capture requests,
// over a device list and an authorization the test controls.

#include "CaptureFakes.h"
#include "tests/support/PulseServer.h"

#include "studio/capture/CaptureDevices.h"
#include "studio/capture/PermissionsManager.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoroTask>

namespace glyphory {
namespace {

using Notice = MacPermissionNotice;

// Two microphones, two cameras and a settings file in a temporary folder. Devices made here call
// back into the fixture, so they must not outlive it.
struct DevicesFixture {
    test::TempDir dir;
    Defaults defaults { dir / "settings.ini" };
    test::FakeDeviceSource source;
    test::FakeAuthorization authorization;
    int micLost = 0;
    int cameraLost = 0;

    DevicesFixture()
    {
        source.mics = { { "alsa_input.usb", "USB Microphone" }, { "alsa_input.pci", "Built-in Audio" } };
        // The default is the second microphone, not the one the tests store, so a move to the
        // default shows up as a changed id. It is a copy and survives edits of the list.
        source.defaultMic = source.mics[1];
        source.cams = { { "/dev/video0", "Laptop camera" }, { "/dev/video2", "USB camera" } };
        source.defaultCam = source.cams[0];
    }
    // Separate from the constructor so that a test can store its choices in the settings before
    // the device list reads them.
    std::unique_ptr<CaptureDevices> make()
    {
        auto devices = std::make_unique<CaptureDevices>(source, authorization, defaults);
        devices->onMicrophoneDisconnected = [this] { ++micLost; };
        devices->onCameraDisconnected = [this] { ++cameraLost; };
        return devices;
    }
};

TEST(CaptureDevices, AVanishedChoiceMovesToTheDefaultDeviceAndIsStored)
{
    DevicesFixture f;
    // This microphone is in the list while the stored camera is not, so one refresh shows a choice
    // that is kept and one that is repaired.
    f.defaults.setMacMicID(std::string("alsa_input.usb"));
    f.defaults.setMacCameraID(std::string("/dev/video9")); // gone since the last run
    auto devices = f.make();
    EXPECT_EQ(devices->selectedMicID(), std::optional<std::string>("alsa_input.usb"));
    EXPECT_TRUE(devices->microphones().empty()); // nothing until the first refresh

    devices->refresh();
    EXPECT_EQ(devices->microphones().size(), 2u);
    EXPECT_EQ(devices->selectedMicID(), std::optional<std::string>("alsa_input.usb"));
    EXPECT_EQ(devices->selectedCameraID(), std::optional<std::string>("/dev/video0"));
    EXPECT_EQ(f.defaults.macCameraID(), std::optional<std::string>("/dev/video0"));
    // Counts the repair from /dev/video9 to /dev/video0. The microphone was found, so its counter
    // stays at zero.
    EXPECT_EQ(f.cameraLost, 1);
    EXPECT_EQ(f.micLost, 0);

    // Unplugged while observing: one device change, one repair, one callback.
    devices->setObserving(true);
    devices->setObserving(true);
    // Removes the selected USB microphone and leaves alsa_input.pci, which is also the default.
    f.source.mics.erase(f.source.mics.begin());
    // The checks follow without running the event loop, so the refresh has to happen inside the
    // signal itself.
    Q_EMIT f.source.microphonesChanged();
    EXPECT_EQ(devices->selectedMicID(), std::optional<std::string>("alsa_input.pci"));
    EXPECT_EQ(f.defaults.macMicID(), std::optional<std::string>("alsa_input.pci"));
    EXPECT_EQ(f.micLost, 1);

    // With no default left the choice becomes none and its key goes.
    f.source.cams.clear();
    // The fake keeps list and default apart, so both must be emptied to leave nothing to move to.
    f.source.defaultCam.reset();
    Q_EMIT f.source.camerasChanged();
    EXPECT_EQ(devices->selectedCameraID(), std::nullopt);
    EXPECT_EQ(f.defaults.macCameraID(), std::nullopt);
    // The second loss: first /dev/video9 gave way to /dev/video0, and now that is gone as well.
    EXPECT_EQ(f.cameraLost, 2);

    // Switched off (twice), device changes no longer refresh.
    devices->setObserving(false);
    devices->setObserving(false);
    f.source.mics.clear();
    Q_EMIT f.source.microphonesChanged();
    // The source now has no microphones, so the single entry left from the last refresh shows that
    // the signal was ignored.
    EXPECT_EQ(devices->microphones().size(), 1u);
}

TEST(CaptureDevices, WithoutMicrophoneAccessTheListIsEmptyAndTheChoiceWaits)
{
    DevicesFixture f;
    f.authorization.statuses[CaptureKind::microphone] = CaptureAuthorizationStatus::denied;
    // This id is not among the fixture's microphones, so with access it would count as vanished.
    f.defaults.setMacMicID(std::string("alsa_input.gone"));
    auto devices = f.make();
    devices->refresh();
    EXPECT_TRUE(devices->microphones().empty());
    // An empty list caused by missing access says nothing about the device, so the choice is
    // neither replaced nor reported as lost.
    EXPECT_EQ(devices->selectedMicID(), std::optional<std::string>("alsa_input.gone"));
    EXPECT_EQ(f.micLost, 0);
    // An empty choice stays empty; a picker's assignment is written even when unchanged.
    devices->setSelectedCameraID(std::nullopt);
    devices->setSelectedMicText(QStringLiteral("alsa_input.pci"));
    EXPECT_EQ(f.defaults.macMicID(), std::optional<std::string>("alsa_input.pci"));
    // Clears the setting behind the object's back. Its own choice is still alsa_input.pci, so
    // assigning the same text again restores the key only if unchanged values are written too.
    f.defaults.setMacMicID(std::nullopt);
    devices->setSelectedMicText(QStringLiteral("alsa_input.pci"));
    EXPECT_EQ(f.defaults.macMicID(), std::optional<std::string>("alsa_input.pci"));
}

// Runs the kinds that are already decided first, then answers two open questions step by step.
TEST(PermissionsManager, RequestReportsEachStepAndAsksOnlyForUndecidedKinds)
{
    struct Case {
        const char* what;
        CaptureAuthorizationStatus mic, camera;
        bool includeCamera;
        std::vector<Notice> notices;
    };
    using S = CaptureAuthorizationStatus;
    // Restricted and denied are both reported as denied. The camera left out is undecided on
    // purpose, so that asking for it by mistake would show.
    const std::vector<Case> decided {
        { "both granted", S::authorized, S::authorized, true,
            { { Notice::Kind::mic, Notice::State::granted },
                { Notice::Kind::camera, Notice::State::granted } } },
        { "restricted and denied", S::restricted, S::denied, true,
            { { Notice::Kind::mic, Notice::State::denied },
                { Notice::Kind::camera, Notice::State::denied } } },
        { "camera left out", S::authorized, S::notDetermined, false,
            { { Notice::Kind::mic, Notice::State::granted } } },
    };
    for (const auto& c : decided) {
        SCOPED_TRACE(c.what);
        test::FakeAuthorization authorization;
        authorization.statuses = { { CaptureKind::microphone, c.mic }, { CaptureKind::camera, c.camera } };
        std::vector<Notice> notices;
        // Nobody answers requests in this loop, so the wait ends only because decided kinds need
        // no question.
        QCoro::waitFor(PermissionsManager::requestCaptureAccess(
            authorization, c.includeCamera, [&](const Notice& n) { notices.push_back(n); }));
        EXPECT_EQ(notices, c.notices);
        EXPECT_TRUE(authorization.asked.empty());
        // Stronger than not asking: a camera that was left out must not even have its status read.
        if (!c.includeCamera) {
            EXPECT_EQ(
                std::count(authorization.checked.begin(), authorization.checked.end(), CaptureKind::camera),
                0);
        }
    }

    // Both undecided: the camera is asked only once the microphone has its answer.
    test::FakeAuthorization authorization;
    authorization.statuses
        = { { CaptureKind::microphone, S::notDetermined }, { CaptureKind::camera, S::notDetermined } };
    std::vector<Notice> notices;
    // The task is kept rather than awaited, so the test can answer between its steps. The
    // authorization and the notices are declared earlier and outlive it.
    auto request = PermissionsManager::requestCaptureAccess(
        authorization, true, [&](const Notice& n) { notices.push_back(n); });
    ASSERT_TRUE(test::runEventsUntil([&] { return authorization.asked.size() == 1; }, 5));
    // Just one notice so far: the camera is not mentioned while the microphone's question is open.
    EXPECT_EQ(notices, (std::vector<Notice> { { Notice::Kind::mic, Notice::State::waiting } }));
    // A refused microphone does not end the sequence; the camera question must still follow.
    authorization.answer(CaptureKind::microphone, false);
    ASSERT_TRUE(test::runEventsUntil([&] { return authorization.asked.size() == 2; }, 5));
    authorization.answer(CaptureKind::camera, true);
    // Lets the request run to its end, so the last notice is in the list before it is compared.
    QCoro::waitFor(std::move(request));
    EXPECT_EQ(notices,
        (std::vector<Notice> { { Notice::Kind::mic, Notice::State::waiting },
            { Notice::Kind::mic, Notice::State::denied }, { Notice::Kind::camera, Notice::State::waiting },
            { Notice::Kind::camera, Notice::State::granted } }));
}

TEST(PermissionsManager, RefreshReadsTheThreeDesktopStatesWithoutAsking)
{
    test::FakeAuthorization authorization;
    PermissionsManager manager(authorization);
    int changes = 0;
    QObject::connect(&manager, &PermissionsManager::inputMonitoringChanged, [&] { ++changes; });
    manager.refresh();
    // The fake's false for screen and accessibility reads as undecided, not as denied, and so does
    // an unknown listen access.
    EXPECT_EQ(manager.screenRecording(), PermissionsManager::Status::notDetermined);
    EXPECT_EQ(manager.accessibility(), PermissionsManager::Status::notDetermined);
    EXPECT_EQ(manager.inputMonitoring(), PermissionsManager::Status::notDetermined);
    // The refresh left input monitoring at notDetermined, so there was no change to signal.
    EXPECT_EQ(changes, 0);

    authorization.screen = true;
    authorization.trusted = true;
    // Only input monitoring can be reported as denied here; the other two states come from plain
    // yes or no answers.
    authorization.listen = CaptureAuthorization::ListenAccess::denied;
    manager.refresh();
    EXPECT_EQ(manager.screenRecording(), PermissionsManager::Status::granted);
    EXPECT_EQ(manager.accessibility(), PermissionsManager::Status::granted);
    EXPECT_EQ(manager.inputMonitoring(), PermissionsManager::Status::denied);
    // The fake would answer authorized for the microphone, so this value shows that the refresh
    // did not take it over.
    EXPECT_EQ(manager.microphone(), PermissionsManager::Status::notDetermined);
    EXPECT_TRUE(authorization.asked.empty());
    // One signal for the single move from notDetermined to denied.
    EXPECT_EQ(changes, 1);

    // This desktop never leaves a capture question open.
    SystemCaptureAuthorization system;
    EXPECT_EQ(system.status(CaptureKind::microphone), CaptureAuthorizationStatus::authorized);
    // Only an open question is ruled out, so the test passes whether this machine grants the
    // camera or not.
    EXPECT_NE(system.status(CaptureKind::camera), CaptureAuthorizationStatus::notDetermined);
}

} // namespace
} // namespace glyphory
