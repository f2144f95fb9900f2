#pragma once
// A PulseAudio daemon of the test's own, in a temporary runtime folder, with 48 kHz float null
// sinks whose monitors,
// mirrored as plain sources, are real capture sources. This process (and every child it starts)
// talks to it alone. Needs the pulseaudio and pulseaudio-utils packages.

#include "tests/support/TestSupport.h"

#include <QProcess>

#include <memory>
#include <string>

namespace glyphory::test {

class PulseServer {
public:
    PulseServer();
    ~PulseServer();

    // Empty when the daemon runs; otherwise why it could not start (the test skips with it).
    const std::string& failure() const { return m_failure; }

    // Loads a mono 48 kHz float null sink; returns its module index, or -1.
    int loadNullSink(const std::string& name);
    // Qt lists no monitor source, so a sink's monitor reaches it as a plain source that
    // mirrors it (module-remap-source); returns its module index, or -1. It goes with its sink.
    int loadMirrorSource(const std::string& name, const std::string& master);
    bool unloadModule(int index);
    bool setDefaultSource(const std::string& name);
    // Plays `file` into `sink` until the returned process is destroyed; null when the stream
    // did not appear within 10 s.
    std::unique_ptr<QProcess> play(const std::string& sink, const std::filesystem::path& file);

    const std::filesystem::path& folder() const { return m_dir.path(); }

private:
    ProcessResult pactl(const std::vector<std::string>& args);

    TempDir m_dir;
    std::string m_failure;
    int m_pid = -1;
};

// Runs the event loop until `done` answers true or `seconds` pass; returns `done()`.
bool runEventsUntil(const std::function<bool()>& done, double seconds);

} // namespace glyphory::test
