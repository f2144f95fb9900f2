// activity-demo: a scripted upload-then-export run through the export activity list, on a
// clock of its own, printing every row's status text after each step. With --desktop the
// launcher entry and the notifications go to the session bus; otherwise they are printed.
// --stall makes the upload stop for over three minutes and then resume.

#include "tools/glyphoryctl/Command.h"

#include "core/activity/DBusDesktop.h"
#include "core/activity/ExportActivityCenter.h"
#include "core/support/Defaults.h"
#include "core/support/ManualClock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace glyphory::ctl {

namespace {

// These three printing types act at the moment the center calls them, so their lines appear above
// the heading of the step printed after that call.
struct PrintingLauncher final : LauncherEntry {
    void show(int count, double progress) override
    {
        std::printf("  launcher: count %d, progress %.2f\n", count, progress);
    }
    void clear() override { std::printf("  launcher: cleared\n"); }
};

struct PrintingSink final : NotificationSink {
    void show(const DesktopNotification& n) override
    {
        // The [show] mark is printed only for a notification that carries a path.
        std::printf(
            "  notification: %s | %s%s\n", n.summary.c_str(), n.body.c_str(), n.path ? " [show]" : "");
    }
};

struct PrintingRevealer final : FileRevealer {
    void reveal(const std::string& path) override { std::printf("  reveal: %s\n", path.c_str()); }
};

// Pairs the center with the clock that drives it. It holds references only, so both must outlive
// it.
class Demo {
public:
    Demo(ExportActivityCenter& center, ManualClock& clock)
        : m_center(center)
        , m_clock(clock)
    { }

    // Moves the clock on; the flush and housekeeping run at their times on the way.
    void advance(double seconds) { m_clock.advance(seconds); }

    // Prints the clock's time and then one row for each activity the center lists. The percentage
    // is cut, not rounded, so a fraction of 0.999 shows as 99%.
    void step(const char* what)
    {
        std::printf("t=%6.2f  %s\n", m_clock.uptime(), what);
        for (const ExportActivity& a : m_center.activities())
            std::printf("  %s  %s: %s (%d%%)\n", a.id.c_str(), a.title.c_str(), a.statusText().c_str(),
                int(a.fraction() * 100));
    }

private:
    ExportActivityCenter& m_center;
    ManualClock& m_clock;
};

// Plays the whole script in order on one thread: request, upload, render, transfer back, saved.
// Time passes only through advance, so even the long stall needs no real waiting.
int run(const Args& args)
{
    const bool desktop = hasFlag(args, "--desktop");
    const bool stall = hasFlag(args, "--stall");
    // Learned speeds go to a settings file of the run's own, so the figures are the defaults.
    QTemporaryDir settingsDir;
    Defaults defaults(settingsDir.filePath(QStringLiteral("demo.ini")).toStdString());
    ManualClock clock(0);
    ExportCalibration calibration({ defaults, clock });

    PrintingLauncher printingLauncher;
    PrintingSink printingSink;
    PrintingRevealer printingRevealer;
    // These stay null without --desktop, so no bus object is made for a printed run. The options
    // take plain pointers, which is why the owners are declared before the center and destroyed
    // after it.
    std::unique_ptr<DBusLauncherEntry> busLauncher;
    std::unique_ptr<DBusNotificationSink> busSink;
    std::unique_ptr<DBusFileRevealer> busRevealer;
    ExportActivityCenter::Options options;
    if (desktop) {
        busLauncher = std::make_unique<DBusLauncherEntry>();
        busSink = std::make_unique<DBusNotificationSink>();
        busRevealer = std::make_unique<DBusFileRevealer>();
        options.launcher = busLauncher.get();
        options.notificationSink = busSink.get();
        options.revealer = busRevealer.get();
    } else {
        options.launcher = &printingLauncher;
        options.notificationSink = &printingSink;
        options.revealer = &printingRevealer;
    }
    ExportActivityCenter center({ calibration, clock }, options);
    Demo demo(center, clock);

    // Dereferenced unchecked, which holds only while the literal parses as a UUID.
    const Uuid lesson = *Uuid::parse("6F1C2A4E-8B3D-4C5E-9A7F-0123456789AB");
    const std::string id = ipadActivityID(lesson);
    const std::string bundle = "/lessons/Still life.glyphory";
    const std::string video = "/exports/Still life.mp4";
    const std::int64_t lessonBytes = 40'000'000;

    center.begin(
        id, ExportActivity::Source::iPad, lesson, std::nullopt, std::nullopt, [] {}, [] {});
    // Put straight into the center's map, replacing any estimate already held under this id. It
    // starts at the clock's current time, still 0 here.
    center.estimates().insert_or_assign(
        id, ExportProgressEstimate(1800, 1080, true, 0, true, 60, clock.uptime(), calibration));
    demo.step("the tablet asks for a video of a lesson it has not sent");
    center.markWaitingForLesson(id);
    demo.step("waiting for the lesson");

    std::int64_t received = 0;
    // Each chunk is 4,000,000 bytes after half a second, or 8,000,000 bytes a second. The running
    // total is captured by reference, so a second call continues where the first ended.
    const auto sendChunks = [&](int chunks) {
        for (int i = 0; i < chunks; ++i) {
            demo.advance(0.5);
            received += 4'000'000;
            center.updateLessonReceive(lesson, "Still life", received, lessonBytes);
            demo.step("upload snapshot");
        }
    };
    center.updateLessonReceive(lesson, "Still life", 0, lessonBytes);
    demo.step("the upload begins");
    // Ten chunks make exactly the 40,000,000 bytes of the lesson. With --stall the first three
    // stop at 12,000,000 and the seven after the pause bring the rest, so both paths end at the
    // full size.
    sendChunks(stall ? 3 : 10);
    if (stall) {
        // One second past three minutes, with no receive update in between.
        demo.advance(181);
        demo.step("the upload stopped for over three minutes");
        sendChunks(7);
    }
    center.finishLessonReceive(lesson, bundle, std::string("Still life"));
    demo.step("the lesson arrived");

    center.markRendering(id, bundle, 0);
    demo.step("the render prepares");
    demo.advance(4);
    // 1800 frames at about 24 frames a second, reported every 7.5 s.
    for (int i = 1; i <= 10; ++i) {
        // The factor keeps the last report at 0.999, short of complete; the fifth gives 0.4995.
        center.markRendering(id, bundle, i / 10.0 * 0.999);
        // Only the speed is given, as no bytes move during the render. Ten reports 7.5 s apart
        // cover 75 s, and 1800 frames in 75 s is 24 a second, close to the 24.4 passed.
        center.updateTransfer(id, 24.4, std::nullopt, std::nullopt);
        demo.advance(7.5);
        demo.step("render progress");
    }
    const std::int64_t videoBytes = 12'000'000;
    center.markSending(id, 0);
    demo.step("the video goes back to the tablet");
    for (int i = 1; i <= 3; ++i) {
        demo.advance(0.8);
        // Multiplying before dividing keeps the integer steps exact: 4,000,000, 8,000,000 and
        // 12,000,000 bytes, the last equal to the total.
        center.updateTransfer(id, std::nullopt, videoBytes * i / 3, videoBytes);
        center.markSending(id, double(i) / 3.0);
        demo.step("video transfer");
    }
    center.markDone(id, video, 1080, 125.7);
    // Without --stall the clock reads 86.4 here: 5 for the upload, 4 to prepare, 75 to render and
    // 2.4 to send. The stall adds 181.
    demo.step("saved");
    // Gives work scheduled on the clock another half second to come due after the last printed
    // step.
    demo.advance(0.5);

    if (desktop) {
        // A blocking round trip: every earlier message on the connection has left by its answer.
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
        // No event loop runs in this function, so events queued for this thread are handled here.
        QCoreApplication::processEvents();
    }
    // Must precede the return, which deletes the temporary folder holding the settings file.
    calibration.waitForWrites();
    return 0;
}

} // namespace

GLYPHORY_CTL_COMMAND("activity-demo", "[--desktop] [--stall]",
    "a scripted upload-then-export run through the activity list, printing each row's status after every "
    "step",
    run);

} // namespace glyphory::ctl
