// Repairs: a library lesson whose media is incomplete asks the tablet for that file again.
// The marker in the bundle keeps the request across restarts; the pass restores and announces
// pending repairs.

#include "core/intake/IncomingPaths.h"
#include "core/intake/LessonReceiveWorker.h"
#include "core/lesson/ProjectBundle.h"
#include "core/storage/MacStoragePaths.h"
#include "core/support/AtomicFile.h"
#include "core/support/SafeRead.h"

namespace glyphory {

namespace fs = std::filesystem;

fs::path LessonReceiveWorker::stagingURL(const Uuid& lessonID) const
{
    if (const auto repair = m_state.repairs.find(lessonID); repair != m_state.repairs.end())
        return repair->second;
    return lessonsFolder() / ".incoming" / lessonID.toString();
}

void LessonReceiveWorker::requestMediaResend(const fs::path& bundle, const std::string& path, bool notify)
{
    if (!refreshStorage() || !MacStoragePaths::isDriveConnected(bundle, m_defaults, m_table))
        return;
    // Only a file the tablet could send: the same rule its chunks pass.
    if (!isSafeIncomingPath(path))
        return;
    Uuid id;
    try {
        id = ProjectBundle(bundle).loadProject().id;
    } catch (const std::exception&) {
        return;
    }
    m_state.repairs[id] = bundle;
    m_state.resetPaths[id].insert(path);
    m_state.repairPaths[id].insert(path);
    if (m_events.linkConnected())
        m_state.notifiedRepairs.insert(id);
    if (m_state.knownLibraryIDs)
        m_state.knownLibraryIDs->erase(id);
    m_state.lastAcknowledged.erase(id);
    try {
        writeFileAtomically(bundle / std::string(markerName), path);
    } catch (const std::exception&) { }
    note("Requesting lesson media resend id=" + id.toString() + " path=" + (bundle / path).string(), true);
    if (notify)
        m_events.sendResumeInfo(LessonResumeInfoPayload { id, false, { { path, 0 } }, std::nullopt });
}

void LessonReceiveWorker::scanLibrary()
{
    if (!refreshStorage())
        return;
    const bool connected = m_events.linkConnected();
    if (!connected)
        m_state.notifiedRepairs.clear();
    for (const auto& bundle : libraryBundles()) {
        std::string marker;
        try {
            marker = readWholeFile(bundle / std::string(markerName));
        } catch (const std::exception&) {
            continue;
        }
        // The marker is a file on disk like any other: its path passes the rule before use.
        if (!isSafeIncomingPath(marker))
            continue;
        Uuid id;
        try {
            id = ProjectBundle(bundle).loadProject().id;
        } catch (const std::exception&) {
            continue;
        }
        if (!m_state.repairs.contains(id))
            m_state.resetPaths[id].insert(marker);
        m_state.repairPaths[id].insert(marker);
        m_state.repairs[id] = bundle;
        if (connected && !m_state.notifiedRepairs.contains(id))
            requestMediaResend(bundle, marker, true);
    }
}

} // namespace glyphory
