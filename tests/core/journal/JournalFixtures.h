/*
 * Supplies the journal and recovery tests with values they can predict and with ways to look at
 * the results. A number fixes a stroke's id and start, so a test can rebuild the stroke it expects
 * instead of keeping it.
 */
#pragma once
// Helpers for the journal and recovery tests: numbered strokes, reading journal lines back, and
// catching this area's log lines.

#include "core/lesson/ProjectBundle.h"
#include "core/lesson/RecordingChange.h"

#include "tests/core/bundle/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <QtGlobal>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace glyphory::test {

inline Uuid numberedId(std::uint32_t n)
{
    // The number goes into bytes 0 to 3, lowest byte first: 258 gives 2, 1, 0, 0. The fixed last
    // byte makes even number 0 an id with a non-zero byte.
    Uuid u;
    for (int i = 0; i < 4; ++i)
        u.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    u.bytes[15] = 0x77;
    return u;
}

// Stroke number n, starting at n seconds.
inline Stroke numberedStroke(std::uint32_t n, std::size_t points = 3)
{
    Stroke s = strokeAt(1, static_cast<double>(n), points);
    s.id = numberedId(n);
    return s;
}

inline std::vector<RecordingJournalEntry> journalEntries(const ProjectBundle& bundle)
{
    std::vector<RecordingJournalEntry> out;
    std::istringstream in(readFile(bundle.journalURL()));
    // getline also returns a last line that has no newline, so a line cut off in writing is
    // decoded like the others.
    for (std::string line; std::getline(in, line);)
        out.push_back(json::decode<RecordingJournalEntry>(line));
    return out;
}

// Collects every log line while alive.
class LogCapture {
public:
    LogCapture() { m_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture()
    {
        // The old handler goes back first, so no new message lands in the shared list after it is
        // cleared for the next capture.
        qInstallMessageHandler(m_previous);
        lines().clear();
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex());
        return std::exchange(lines(), {});
    }

private:
    // Qt takes a plain function pointer, which cannot carry an object; that is why the lines and
    // their mutex are static. The lock is needed because messages may come from several threads.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        std::lock_guard lock(mutex());
        lines().push_back(text.toStdString());
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    QtMessageHandler m_previous;
};

} // namespace glyphory::test
