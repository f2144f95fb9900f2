#pragma once
// Recovery of recordings that were never finished: a bundle in the lessons folder that still
// holds the marker ".recording" is rebuilt from its checkpoint and journal, its media references
// are checked (a camera video without a video track and narration files without content are
// dropped), its duration is recomputed, and it is written back as an ordinary finished lesson.
//
// Threads: any thread may call. A pass runs on the caller's thread; two passes may run at once
// and never take the same bundle (the test for "taken" or "live" and the taking happen under one
// lock). A rebuild checks again that the bundle has not become live, comparing canonical paths,
// and holds the lock of the live set from that test to its last write, so a recording that starts
// mid-pass (setLive first) is never overwritten. Every bundle the pass visits is tidied as well
// (ProjectBundle::tidy): a cut-off save or update leaves no temporary files behind.
//
// What a failure leaves: a bundle whose rebuild fails keeps ".recording" (the next pass tries
// again) and whatever steps were done; every step is safe to redo. Media problems are no failures.
//
// Log lines (category "app.glyphory.studio.lesson"):
//   "Abandoned lesson discovery failed: <error>"        the lessons folder exists but cannot be listed
//   "Recovered abandoned lesson <ID> strokes=<n>"       a bundle was rebuilt
//   "Abandoned lesson <folder> recovery failed; retaining .recording: <error>"

#include "core/lesson/ProjectBundle.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace glyphory {

class AbandonedRecordingRecovery {
public:
    // Scans the folder that `lessonsFolder` names at the start of each pass.
    explicit AbandonedRecordingRecovery(std::function<std::filesystem::path()> lessonsFolder);

    // One pass over the lessons folder; never fails (each failure is logged). The bundle whose
    // path equals `excluding` is left alone.
    void recoverAbandoned(const std::optional<std::filesystem::path>& excluding = std::nullopt);

    // Marks a bundle folder as being recorded by this process (true) or no longer (false). Waits
    // while a rebuild writes; so never call it from inside a change of ProjectBundle::updateProject
    // (the rebuild's save would wait for that update's lock in turn).
    void setLive(const std::filesystem::path& bundle, bool live);

    // The rebuild of one bundle (no test of the marker or of the sets); throws on failure.
    void rebuild(const ProjectBundle& bundle) const;

private:
    // Caller holds m_mutex.
    bool isLiveLocked(const std::filesystem::path& bundle) const;

    std::function<std::filesystem::path()> m_lessonsFolder;
    mutable std::mutex m_mutex; // guards the two sets; held by a rebuild from its live test to its last write
    std::set<std::filesystem::path> m_recovering;
    std::set<std::filesystem::path> m_liveRecordings;
};

} // namespace glyphory
