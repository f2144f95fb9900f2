// Feeds arbitrary bytes as "journal.jsonl" to the replay of an unfinished recording, read in
// small pieces so that lines split across reads. Besides not crashing: a journal that cannot be
// used fails with our own Error, never another exception.

#include "core/lesson/RecordingReplay.h"

#include "core/support/AtomicFile.h"

#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace glyphory;

namespace {

std::filesystem::path g_bundle;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("app.glyphory.studio.*=false"));
    // A bundle folder in memory where there is one, for speed; the replay reads only the journal.
    char pattern[] = "/dev/shm/glyphory-fuzz-XXXXXX";
    char fallback[] = "/tmp/glyphory-fuzz-XXXXXX";
    const char* folder = ::mkdtemp(pattern);
    if (!folder)
        folder = ::mkdtemp(fallback);
    if (!folder)
        std::abort();
    g_bundle = std::filesystem::path(folder) / "L.glyphory";
    std::filesystem::create_directories(g_bundle);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ProjectBundle bundle(g_bundle);
    {
        FileDescriptor out { ::open(
            bundle.journalURL().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) };
        if (out.fd < 0 || ::write(out.fd, data, size) != static_cast<ssize_t>(size))
            std::abort();
    }
    LessonContents base;
    base.project.name = "Fuzz";
    const RecordingCheckpoint start { 0, base.project, base.strokes, base.events };
    ReplayLimits limits;
    limits.readSize = 61;
    limits.maxLineBytes = 1 << 16;
    try {
        replayRecording(bundle, base, start, limits);
    } catch (const Error&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "not our own refusal: %s\n", e.what());
        std::abort();
    }
    return 0;
}
