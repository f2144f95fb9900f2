#pragma once
// What the session tests share: strokes made by number, a session controller over real folders
// (settings, lessons, marker) on this machine's mounts, and a bounded wait for a future.

#include "studio/session/SessionController.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <memory>

namespace glyphory::test {

inline Uuid numberedID(std::uint32_t n)
{
    Uuid u;
    for (int i = 0; i < 4; ++i)
        u.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    u.bytes[6] = 0x40;
    u.bytes[8] = 0x80;
    u.bytes[15] = 0x5E;
    return u;
}

inline Stroke numberedStroke(std::uint32_t n, int points = 4)
{
    std::vector<StrokePoint> pts;
    pts.reserve(points > 0 ? static_cast<std::size_t>(points) : 0);
    for (int i = 0; i < points; ++i)
        pts.push_back({ n + i / 100.0, 10.0 + i, 20.0 + n % 50, 0.5, std::nullopt, std::nullopt });
    return Stroke::make(numberedID(n), numberedID(1u << 30), std::move(pts), ColourRole::neutral,
        InkStyle { "pen", 3, 1, std::nullopt }, StrokeOrigin::iPadApp, false, PhotoPane {});
}

// Waits (at most 20 s, running the event loop) for a future's value.
template<class T> T waitFor(QFuture<T> future)
{
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    QCoreApplication::processEvents();
    EXPECT_TRUE(future.isFinished()) << "the future did not finish within 20 s";
    return future.isFinished() ? future.result() : T {};
}

// A session controller over a temporary lessons folder, settings file and marker.
struct SessionDesk {
    TempDir dir;
    std::filesystem::path lessons = dir / "Lessons";
    Defaults defaults { dir / "settings.ini" };
    std::unique_ptr<MacStorage> storage;
    AbandonedRecordingRecovery recovery { [this] { return lessons; } };
    RecoveryMarker marker { dir / "data" / "GlyphoryStudio" / "active-session.json" };
    std::unique_ptr<SessionController> session;

    SessionDesk()
    {
        std::filesystem::create_directories(lessons);
        defaults.setMacLessonsFolder(lessons.string());
        storage = std::make_unique<MacStorage>(defaults, MountTable::system());
        makeSession();
    }

    // A fresh controller (a new launch) over the same folders.
    void makeSession()
    {
        session.reset();
        session = std::make_unique<SessionController>(SessionController::Parts {
            .defaults = defaults,
            .storage = *storage,
            .mounts = MountTable::system(),
            .clock = Clock::system(),
            .recovery = recovery,
            .marker = marker,
            .requestLibraryScan = [this] { ++scans; },
        });
    }

    int scans = 0;
};

// `jq -r <filter> <file>` with its output's last line feed taken off.
inline std::string jq(const std::string& filter, const std::filesystem::path& file)
{
    const auto r = runProcess("jq", { "-r", filter, file.string() });
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return r.exitCode == 0 ? out : "jq failed: " + r.err;
}

} // namespace glyphory::test
