#pragma once
// The tablet's road of export requests over a real loopback link: a glyphoryctl host with its
// lessons folder, and glyphory-pad runs that upload, ask for videos, steer them and receive.

#include "HostProcess.h"
#include "IntakeFixtures.h"

#include "tests/support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace glyphory::test {

struct Road {
    TempDir dir;
    std::filesystem::path lessons = dir / "Lessons";
    std::filesystem::path exports = lessons / "Exports";
    std::filesystem::path keys = dir / "host-keys";
    std::filesystem::path padKeys = dir / "pad-keys";
    std::filesystem::path pad = dir / "pad";
    Host host { lessons, keys, dir / "host.log" };

    std::vector<std::string> link(std::vector<std::string> args, const std::string& timeout = "120");
    ProcessResult upload(const std::filesystem::path& bundle);
    ProcessResult upload(const PadLesson& lesson) { return upload(lesson.bundle); }
    ProcessResult exportVideo(const Uuid& id, const std::filesystem::path& out);
    // A request left waiting on the host: the tablet asks, then goes away.
    void requestAndLeave(const Uuid& id);
    // Waits until the host's log holds `text` `times` times.
    void waitForLog(const std::string& text, int times = 1, int seconds = 120);
    int count(const std::string& text) const;
    // Waits until the host reports the lesson's render at `fraction` or beyond.
    void waitForRendering(const Uuid& id, double fraction, int seconds = 240);
    // The videos saved in the exports folder (beside their ".lesson-id" sidecars).
    std::vector<std::filesystem::path> savedVideos() const;
    // Every file under the lesson's export folder (its render cache, and render work while one runs).
    std::vector<std::string> lessonExportFiles(const Uuid& id) const;
    // The lesson's bundle in the library.
    std::filesystem::path libraryBundle(const Uuid& id) const;
    // A sample lesson of `seconds` made by glyphoryctl in the pad's folder and uploaded.
    Uuid uploadSampleLesson(const std::string& name, double seconds);
};

// glyphory-pad export with --steer: its output goes to a file beside the host's log, and lines written to its
// input pause, resume or cancel the request over the same session.
class SteeredExport {
public:
    SteeredExport(
        Road& road, const Uuid& id, const std::filesystem::path& out, const std::string& height = "720");
    ~SteeredExport();

    // Writes the action and waits until the pad says it sent it.
    void steer(const std::string& action);
    // Writes the action only (for a pad that is stopped).
    void write(const std::string& action);
    void signal(int sig);
    std::string out() const { return readFile(m_log); }
    // The exit status once it ended.
    int finish(int seconds = 240);

private:
    std::filesystem::path m_log;
    QProcess m_process;
};

// Polls `done` every 20 ms for up to `seconds`; its last answer.
bool waitUntil(const std::function<bool()>& done, int seconds);

// ffprobe reads the file as MPEG-4 with a video stream.
::testing::AssertionResult playableMp4(const std::filesystem::path& file);

} // namespace glyphory::test
