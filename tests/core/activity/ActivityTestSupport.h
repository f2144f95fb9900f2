#pragma once
// A centre on a clock of the test's own, with a desktop that records what it is told, and
// learned speeds kept in a settings file of the test's own.

#include "core/activity/ExportActivityCenter.h"
#include "core/support/Defaults.h"
#include "testing/ManualClock.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace glyphory::test {

struct RecordingLauncher final : LauncherEntry {
    // (count, progress); a clear is (0, -1).
    std::vector<std::pair<int, double>> calls;
    void show(int count, double progress) override { calls.emplace_back(count, progress); }
    void clear() override { calls.emplace_back(0, -1.0); }
};

struct RecordingSink final : NotificationSink {
    std::vector<DesktopNotification> shown;
    void show(const DesktopNotification& n) override { shown.push_back(n); }
    // What the desktop does when the user clicks notification `i`.
    void click(std::size_t i)
    {
        if (shown.at(i).path)
            activated(*shown.at(i).path);
    }
};

struct RecordingRevealer final : FileRevealer {
    std::vector<std::string> revealed;
    void reveal(const std::string& path) override { revealed.push_back(path); }
};

class ActivityFixture {
public:
    ActivityFixture()
        : defaults(dir / "settings.ini")
        , calibration({ defaults, clock })
    {
        ExportActivityCenter::Options options;
        options.launcher = &launcher;
        options.notificationSink = &sink;
        options.revealer = &revealer;
        center = std::make_unique<ExportActivityCenter>(
            ExportActivityCenter::Environment { calibration, clock }, options);
    }

    // Moves the clock, running what falls due on the way.
    void advance(double seconds) { clock.advance(seconds); }
    double now() const { return clock.uptime(); }

    std::string status(const std::string& id) const
    {
        const auto a = center->activity(id);
        return a ? a->statusText() : "(no row)";
    }

    TempDir dir;
    Defaults defaults;
    ManualClock clock { 100 };
    ExportCalibration calibration;
    RecordingLauncher launcher;
    RecordingSink sink;
    RecordingRevealer revealer;
    std::unique_ptr<ExportActivityCenter> center;
};

} // namespace glyphory::test
